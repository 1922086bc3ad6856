// kvx-upd as a program: exit statuses, the JSON, the reason line, pack round trips.
#include <gtest/gtest.h>
