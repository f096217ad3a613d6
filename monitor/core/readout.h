#pragma once

#include "device/read.h"
#include "device/status.h"
#include "monitor/core/devicesfile.h"
#include "monitor/core/reasons.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One read of one controller as the monitoring programs report it.
struct TReadout {
    std::string device; // its name, or its URL without user information
    TReadCode code = TReadCode::failed;
    std::chrono::system_clock::time_point readat;
    double seconds = 0;       // how long the read took
    double lookupseconds = 0; // of which it waited for its name's lookup
    // After a complete read: what the device reports, and the readings as
    // the window shows them ("22 °C", "87 %").
    std::optional<TDeviceStatus> status;
    std::string temperaturetext, humiditytext;
    // Why the read failed or came back short; nothing for a complete read.
    std::optional<TFailure> failure;
    TRoomLimits room; // the limits of its room, from the devices file
};

// What bounds every read of a monitoring program besides its deadline: the
// longest single wait for data, and the most bytes a reply may have, fitted
// to a controller's replies of a few dozen short lines rather than to the
// window's guard.
inline constexpr std::size_t monitorreplybytes = 64u << 10;
struct TReadBudget {
    TReadBudget(int waitms, std::size_t replybytes = monitorreplybytes)
        : waitms(waitms), replybytes(replybytes) {}
    int waitms;
    std::size_t replybytes;
};

// A read of one controller as it begins: the addresses of its requests, its
// limits (a deadline of seconds from now, when given), and when.
struct TReadStart {
    std::string device;
    std::string uid; // taken out of every device text
    TRoomLimits room;
    std::vector<std::string> addresses;
    TReadLimits limits;
    std::optional<double> seconds; // the deadline's distance from the start
    std::chrono::system_clock::time_point readat;
    std::chrono::steady_clock::time_point began;
    // Why it fails before any request, when it does: its requests then
    // fail at once and its readout gives this.
    std::optional<TFailure> refusal;
};
// A URL and UID whose request address is longer than a request may be are
// refused, not cut.
TReadStart beginread(std::string device, std::string_view url, std::string_view uid,
                     TReadBudget budget, std::optional<double> seconds);

// What the read came to, as the reports show it.
TReadout readoutof(const TReadStart &start, TFetchResult fetched);

// The window's message for a read that failed or came back short, in
// English; empty for a complete read.
std::string errortext(TReadCode code);

// Why a read failed, on one line, for a log and the text report.
std::string failureline(const TReadout &readout);

// The URL with any user information taken out, to name it in output.
std::string withoutuserinfo(std::string_view url);
