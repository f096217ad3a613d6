/*
 * Turns the times of past answers into seconds to keep back; lock guards slowest between the two
 * methods.
 */
#include "monitor/exporter/answerreserve.h"

#include <algorithm>

double TAnswerReserve::reserve(std::size_t devices, double bound) const {
    const double floor = 0.02 + 30e-6 * static_cast<double>(devices);
    double learned = 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        learned = 2 * slowest;
    }
    // 1000 devices, slowest 0.2, bound 10: the larger of 0.05 and 0.4, so 0.4.
    return std::min(std::max(floor, learned), bound / 2);
}

void TAnswerReserve::took(double seconds) {
    const std::lock_guard<std::mutex> guard(lock);
    slowest = std::max(seconds, slowest * 0.9);
}
