/*
 * Settles on one reason for a failed read and words it. readfailure() makes three passes, over the
 * requests' ends, the HTTP codes and the lengths of the lists, and the first hit wins: a refused
 * third request outranks a 404 on the first. The index shared by ends, addresses and lists is also
 * the N in the "value=N" of the sentences. requestfailure() words the first pass, and reasonword()
 * gives the short form for machines.
 */
#include "monitor/core/reasons.h"

#include "common/optionvalues.h"
#include "device/address.h"
#include "device/read.h"

#include <cstring>

namespace {

std::string which(std::size_t index) {
    return "value=" + std::to_string(index);
}

// Empty when the address does not parse, so a sentence built with it then lacks the host but is
// still given.
std::string hostof(const std::string &address) {
    const auto parsed = parseaddress(address);
    return parsed ? parsed->host : std::string();
}

std::string seconds(double value) {
    return shortestnumber(value) + " s";
}

TFailure requestfailure(const TRequestEnd &end, std::size_t index, const std::string &address,
                        const TReadBounds &bounds) {
    // No port and no name would make an https address readable: the reason
    // is the scheme, however its connection went.
    if (end.secure)
        return {TReason::address, "https is not supported: use http://"};
    // Stays empty without a system error number, so the sentences that append it need no case of
    // their own.
    const std::string why = end.error != 0 ? std::string(": ") + std::strerror(end.error) : "";
    switch (end.failure) {
    case TRequestFailure::address:
        return {TReason::address, which(index) + ": not an http:// address"};
    case TRequestFailure::name:
        switch (end.namefailure) {
        case TNameFailure::notfound:
            // Leaves the inner switch only; the return after it words the name that was not found.
            break;
        case TNameFailure::noanswer:
            return {TReason::name, "the name server did not answer for " + hostof(address)};
        case TNameFailure::busy:
            return {TReason::name, "too many names being looked up"};
        }
        return {TReason::name, "name not found: " + hostof(address)};
    case TRequestFailure::refused:
        return {TReason::refused, "connection refused"};
    case TRequestFailure::unreachable:
        return {TReason::unreachable, hostof(address) + " unreachable" + why};
    case TRequestFailure::timeout:
        // With no deadline set, a timeout can only be told as a read that was called off.
        return {TReason::timeout, bounds.seconds
                                      ? "read not done within " + seconds(*bounds.seconds)
                                      : std::string("read called off")};
    case TRequestFailure::noanswer:
        // Dividing by 1000.0 keeps the fraction: 2500 ms is worded from 2.5, where whole numbers
        // would give 2.
        return {TReason::noanswer,
                which(index) + ": no data for " + seconds(bounds.waitms / 1000.0)};
    case TRequestFailure::closed:
        // A reply over the byte limit shares the reason of one that ended early; the sentence
        // alone tells them apart.
        if (end.toolarge)
            return {TReason::closed, which(index) + ": the reply is longer than " +
                                         std::to_string(bounds.replybytes) + " bytes"};
        return {TReason::closed, which(index) + ": the reply ended early" + why};
    case TRequestFailure::resource:
        return {TReason::resource, "no descriptor or memory for a connection" + why};
    // readfailure() passes no such end; the case is listed so that the switch names this value
    // too, and the return below covers it.
    case TRequestFailure::none:
        break;
    }
    return {TReason::closed, which(index) + ": failed"};
}

} // namespace

// These words reach the log, the JSON and the metric labels, so changing one changes all three.
// None may be empty: TReadLog takes an empty word for a good read.
std::string_view reasonword(TReason reason) {
    switch (reason) {
    case TReason::address:
        return "address";
    case TReason::name:
        return "name";
    case TReason::refused:
        return "refused";
    case TReason::unreachable:
        return "unreachable";
    case TReason::timeout:
        return "timeout";
    case TReason::noanswer:
        return "no_answer";
    case TReason::closed:
        return "closed";
    case TReason::httpstatus:
        return "http_status";
    case TReason::shortreply:
        return "short";
    // Handled by the return after the switch, which also gives the function a result for a value
    // outside the enum.
    case TReason::resource:
        break;
    }
    return "resource";
}

std::optional<TFailure> readfailure(const std::vector<TRequestEnd> &ends,
                                    const std::vector<std::string> &addresses,
                                    const TReplies &replies, const TReadBounds &bounds) {
    // addresses needs an entry for each end, as the index is used on both.
    for (std::size_t i = 0; i < ends.size(); ++i)
        if (ends[i].failure != TRequestFailure::none)
            return requestfailure(ends[i], i, addresses[i], bounds);
    // A reply without a status line has no code; 100 was passed over.
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const int code = ends[i].code;
        // 0 and 204 pass; 301 and 404 are failures, so a redirect is reported and not taken for a
        // reply.
        if (code != 0 && (code < 200 || code > 299))
            return TFailure{TReason::httpstatus, which(i) + ": HTTP " + std::to_string(code)};
    }
    // Runs last, because a failed request or an error page may leave short lists as well, and the
    // shortness would then hide the cause.
    for (std::size_t i = 0; i < TReplies::count; ++i)
        if (replies.list(i).size() < minimumlines[i])
            return TFailure{TReason::shortreply,
                            which(i) + ": " + std::to_string(replies.list(i).size()) +
                                (replies.list(i).size() == 1 ? " line" : " lines") + ", at least " +
                                std::to_string(minimumlines[i]) +
                                " needed (a wrong UID, or controller software older than v0.6)"};
    return std::nullopt;
}
