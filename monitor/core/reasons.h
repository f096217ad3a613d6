#pragma once

// Why a read of a controller failed, in one vocabulary for every monitoring
// program: a word for machines and a sentence with figures for people.

#include "device/readloop.h"
#include "device/replies.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TReason : std::uint8_t {
    address,
    name,
    refused,
    unreachable,
    timeout,
    noanswer,
    closed,
    httpstatus,
    shortreply,
    resource,
};
inline constexpr std::array<TReason, 10> allreasons{
    TReason::address,    TReason::name,     TReason::refused, TReason::unreachable,
    TReason::timeout,    TReason::noanswer, TReason::closed,  TReason::httpstatus,
    TReason::shortreply, TReason::resource};

// "address", "name", "refused", "unreachable", "timeout", "no_answer",
// "closed", "http_status", "short", "resource".
std::string_view reasonword(TReason reason);

// How often each device's reads failed, by reason, in the order of
// allreasons.
using TFailureCounts = std::map<std::string, std::array<std::uint64_t, allreasons.size()>>;

struct TFailure {
    TReason reason;
    std::string detail; // one sentence, in English
};

// What the read's limits were, for the sentences.
struct TReadBounds {
    int waitms = 0;
    std::optional<double> seconds; // the read's deadline from its start
    std::size_t replybytes = 0;    // the most a reply may have
};

// The failure of a read from its first request that failed, or from a reply
// whose status line gives a code other than 2xx, or from a list that is too
// short; nothing for a good read. addresses are the read's requests.
std::optional<TFailure> readfailure(const std::vector<TRequestEnd> &ends,
                                    const std::vector<std::string> &addresses,
                                    const TReplies &replies, const TReadBounds &bounds);
