/*
    The scale factor of the update run's time limits.
*/
#include "UpdateTimeLimits.h"

#include <atomic>
#include <cmath>

namespace
{
    std::atomic<double> scaleFactor { 1.0 };
}

void UpdateTimeLimits::setScale (double factor)
{
    // A zero, negative, NaN or infinite factor is ignored and the previous one stays in force.
    if (factor > 0.0 && std::isfinite (factor))
        scaleFactor.store (factor);
}

double UpdateTimeLimits::getScale()
{
    return scaleFactor.load();
}

int UpdateTimeLimits::scaled (int milliseconds)
{
    const double value = std::round ((double) milliseconds * scaleFactor.load());
    if (value < 1.0)
        return 1;
    // Capped before the cast, because converting a double beyond int's range is undefined.
    if (value > 2.0e9)
        return 2000000000;
    return (int) value;
}
