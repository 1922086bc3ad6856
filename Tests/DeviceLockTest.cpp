// The Windows device lock: another process's lock is met as held elsewhere, a lock closed to us
// counts as held elsewhere too, and every interactive user may wait on the lock we make.
#include <gtest/gtest.h>

#include "DeviceLock_windows.h"
#include "ProgramRun.h"
#include "TemporaryFolder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <thread>

namespace
{
    // The process id and a random 64-bit number keep names apart between runs, so a lock left by
    // one test or a parallel run is not met by another. The Global prefix puts the name in the
    // namespace that all sessions share.
    juce::String uniqueName (const char* what)
    {
        return "Global\\KVX-520-test-" + juce::String (what) + "-" + juce::String ((int) GetCurrentProcessId())
               + "-" + juce::String (juce::Random::getSystemRandom().nextInt64());
    }

    DeviceLock::Outcome takeOnAnotherThread (const juce::String& name)
    {
        // A mutex is re-entrant for the thread that owns it; another thread meets it as held.
        DeviceLock::Outcome outcome = DeviceLock::Outcome::failed;
        // The temporary thread is joined within this statement, so outcome is written before it is
        // read. The release runs on the thread that took the lock, because Windows lets only the
        // owning thread release a mutex.
        std::thread ([&] { auto r = DeviceLock::take (name); outcome = r.outcome; if (r.release) r.release(); }).join();
        return outcome;
    }

    TEST (DeviceLock, OneNamePerDeviceWhateverTheSpelling)
    {
        EXPECT_EQ (DeviceLock::nameFor ("\\\\?\\HID#VID_1209&PID_0001#7&1"), DeviceLock::nameFor ("\\\\?\\hid#vid_1209&pid_0001#7&1"));
        // In a kernel object name a backslash may only end the namespace prefix, so those of the
        // device path must not survive after it.
        EXPECT_FALSE (DeviceLock::nameFor ("\\\\?\\hid#a").fromFirstOccurrenceOf ("Global\\", false, false).containsChar ('\\'));
    }

    TEST (DeviceLock, HeldUntilReleasedThenFreeAgain)
    {
        const auto name = uniqueName ("release");
        auto lock = DeviceLock::take (name);
        ASSERT_EQ (lock.outcome, DeviceLock::Outcome::held) << lock.detail;
        EXPECT_EQ (takeOnAnotherThread (name), DeviceLock::Outcome::heldElsewhere);
        lock.release();
        EXPECT_EQ (takeOnAnotherThread (name), DeviceLock::Outcome::held);
    }

    TEST (DeviceLock, AnotherProcessesLockIsHeldElsewhere)
    {
        testkit::TemporaryFolder folder;
        const auto stop = folder.getFile().getChildFile ("stop");
        // The file must exist before the holder starts, since the holder lets go as soon as it
        // finds the file missing.
        ASSERT_TRUE (stop.create());
        const auto holder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kvx-device-lock-holder.exe");
        const auto name = uniqueName ("process");
        // Starts as failed, so a holder that never reports fails the comparison below.
        DeviceLock::Outcome whileHeld = DeviceLock::Outcome::failed;
        const auto run = testkit::runProgram (holder.getFullPathName(), { name, stop.getFullPathName() },
                                              [&] (testkit::RunningProgram& program)
        {
            if (program.waitForOutput ("held"))
                whileHeld = DeviceLock::take (name).outcome;
            // Deleted whether or not the holder reported, as its loop ends only when the file is
            // gone.
            stop.deleteFile();
        });
        EXPECT_EQ (run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ (whileHeld, DeviceLock::Outcome::heldElsewhere);
        auto after = DeviceLock::take (name);
        EXPECT_EQ (after.outcome, DeviceLock::Outcome::held) << after.detail;
        if (after.release)
            after.release();
    }

    TEST (DeviceLock, ALockClosedToUsIsHeldElsewhere)
    {
        // Made by a program that gives nobody else any access (another user's, or an older
        // updater's with the default descriptor): opening it is refused.
        const auto name = uniqueName ("closed");
        PSECURITY_DESCRIPTOR closed = nullptr;
        // "D:P" is a protected list with no entries, which grants nobody access; a null list would
        // grant everybody access.
        ASSERT_TRUE (ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:P", SDDL_REVISION_1, &closed, nullptr));
        SECURITY_ATTRIBUTES attributes { sizeof (attributes), closed, FALSE };
        const HANDLE theirs = CreateMutexW (&attributes, TRUE, name.toWideCharPointer());
        // The mutex keeps its own copy of the descriptor, so this one can go at once.
        LocalFree (closed);
        ASSERT_NE (theirs, nullptr);

        const auto lock = DeviceLock::take (name);
        EXPECT_EQ (lock.outcome, DeviceLock::Outcome::heldElsewhere) << lock.detail;
        // With no lock taken there is nothing to release, which is why callers test release before
        // calling it.
        EXPECT_FALSE (lock.release);
        CloseHandle (theirs);
    }

    TEST (DeviceLock, EveryInteractiveUserMayWaitOnIt)
    {
        const auto name = uniqueName ("descriptor");
        auto lock = DeviceLock::take (name);
        ASSERT_EQ (lock.outcome, DeviceLock::Outcome::held) << lock.detail;

        // READ_CONTROL is enough to read both the access list and the integrity label.
        const HANDLE handle = OpenMutexW (READ_CONTROL, FALSE, name.toWideCharPointer());
        ASSERT_NE (handle, nullptr);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The list returned points into descriptor, so only descriptor is freed, and not before
        // the loop is done.
        ASSERT_EQ (GetSecurityInfo (handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
                   (DWORD) ERROR_SUCCESS);
        PSID interactive = nullptr;
        // S-1-5-4 is the well-known Interactive group.
        ASSERT_TRUE (ConvertStringSidToSidW (L"S-1-5-4", &interactive));
        ACCESS_MASK interactiveMay = 0;
        // A null list skips the loop and leaves the mask at 0, so the SYNCHRONIZE check fails.
        for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
        {
            void* ace = nullptr;
            if (GetAce (dacl, i, &ace) && static_cast<ACE_HEADER*> (ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            {
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*> (ace);
                // SidStart is the first word of a SID stored inside the entry, so its address
                // serves as the SID pointer. Rights from several matching entries add up.
                if (EqualSid (reinterpret_cast<PSID> (&allowed->SidStart), interactive))
                    interactiveMay |= allowed->Mask;
            }
        }
        EXPECT_EQ (interactiveMay & SYNCHRONIZE, (ACCESS_MASK) SYNCHRONIZE);
        // A mask of 0x100001 leaves 0 here, while full mutex access, 0x1F0001, would leave 0xF0000
        // and fail.
        EXPECT_EQ (interactiveMay & ~(ACCESS_MASK) (SYNCHRONIZE | MUTEX_MODIFY_STATE), 0u) << "no more than waiting and releasing";
        LocalFree (interactive);
        LocalFree (descriptor);

        // At medium integrity: an elevated updater's lock is not closed to a normal one.
        PACL sacl = nullptr;
        ASSERT_EQ (GetSecurityInfo (handle, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl, &descriptor),
                   (DWORD) ERROR_SUCCESS);
        PSID medium = nullptr;
        // S-1-16-8192 is the medium integrity level, which Windows stores as a label entry in the
        // system list, not in the access list.
        ASSERT_TRUE (ConvertStringSidToSidW (L"S-1-16-8192", &medium));
        bool mediumLabel = false;
        for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i)
        {
            void* ace = nullptr;
            if (GetAce (sacl, i, &ace) && static_cast<ACE_HEADER*> (ace)->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
                mediumLabel = EqualSid (reinterpret_cast<PSID> (&static_cast<SYSTEM_MANDATORY_LABEL_ACE*> (ace)->SidStart), medium);
        }
        EXPECT_TRUE (mediumLabel) << "the lock carries no medium integrity label";
        LocalFree (medium);
        LocalFree (descriptor);
        CloseHandle (handle);
        lock.release();
    }
}
