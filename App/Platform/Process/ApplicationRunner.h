/*
    Runs the toolkit's application object (JUCEApplicationBase::createInstance) until it quits,
    the way this platform starts one.
*/
#pragma once

/** The application's exit code. argc and argv are main's. */
int runApplication (int argc, char** argv);
