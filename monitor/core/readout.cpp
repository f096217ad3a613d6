/*
 * Frames one read of a controller: beginread() fixes addresses, limits and start times before the
 * requests go out, and readoutof() turns what came back into a TReadout. The same TReadStart must
 * serve both, since the duration, the failure sentences and the removal of the UID draw on it. The
 * remaining functions word a failure for output and strip user information from a URL.
 */
#include "monitor/core/readout.h"

#include "common/optionvalues.h"
#include "common/shorttext.h"
#include "device/address.h"
#include "device/devicelink.h"
#include "frmmain/present/displaystate.h"
#include "frmmain/present/measurement.h"
#include "monitor/core/safetext.h"

#include <algorithm>

TReadStart beginread(std::string device, std::string_view url, std::string_view uid,
                     TReadBudget budget, std::optional<double> seconds) {
    // Two clocks are read: the system clock gives the time to report, the steady clock the base
    // for duration and deadline, which a change of the system time must not shift.
    TReadStart start{std::move(device),
                     std::string(uid),
                     {},
                     readaddresses(url, uid),
                     TReadLimits(budget.waitms),
                     seconds,
                     std::chrono::system_clock::now(),
                     std::chrono::steady_clock::now(),
                     std::nullopt};
    start.limits.replybytes = budget.replybytes;
    if (seconds)
        start.limits.deadline = start.began + secondsof(*seconds);
    // The window cuts such an address; cut, it would lose "&value=N" and
    // read as a short reply.
    const std::size_t needed = requestaddresssize(url, uid);
    if (needed > shorttextlimit) {
        start.refusal = TFailure{TReason::address, "the URL and UID make a request address of " +
                                                       std::to_string(needed) + " bytes; at most " +
                                                       std::to_string(shorttextlimit) + " work"};
        // The addresses are emptied but their number is kept, so the ends of the requests still
        // match them by index.
        start.addresses.assign(start.addresses.size(), std::string());
    }
    return start;
}

TReadout readoutof(const TReadStart &start, TFetchResult fetched) {
    TReadout readout;
    readout.device = start.device;
    readout.readat = start.readat;
    readout.room = start.room;
    readout.lookupseconds = fetched.lookupseconds;
    readout.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start.began).count();
    TReplies replies;
    // The replies take the bodies; the ends stay to say why a read failed.
    const std::vector<TRequestEnd> ends = std::move(fetched.ends);
    const bool stored = storereplies(std::move(fetched), replies);
    readout.failure = readfailure(ends, start.addresses, replies,
                                  {start.limits.waitms, start.seconds, start.limits.replybytes});
    // Only when readfailure() found nothing, so that a failed request or a bad status code keeps
    // its own reason.
    if (!stored && !readout.failure)
        readout.failure = TFailure{TReason::closed, "a reply has more lines than a device sends"};
    // Last, since the emptied addresses bring a failure of their own, which would hide the real
    // cause.
    if (start.refusal)
        readout.failure = start.refusal;
    readout.code = !readout.failure                                 ? TReadCode::complete
                   : readout.failure->reason == TReason::shortreply ? TReadCode::tooshort
                                                                    : TReadCode::failed;
    // Only a complete read gets a status, and the reports take its presence as the sign of usable
    // values. The indexes 2 and 3 below also count on the list lengths readfailure() has checked.
    if (readout.code == TReadCode::complete) {
        TDeviceStatus status = decodestatus(replies);
        // A device that echoes the request would show its UID to anyone.
        for (std::string *text : {&status.status1, &status.status2, &status.title})
            *text = withoutuid(*text, start.uid);
        readout.status = std::move(status);
        readout.temperaturetext = temperaturetext(replies.value3[2]);
        readout.humiditytext = humiditytext(replies.value3[3]);
    }
    return readout;
}

std::string errortext(TReadCode code) {
    return failuretext(code, TTextLanguage::english);
}

std::string failureline(const TReadout &readout) {
    if (readout.failure)
        return readout.failure->detail;
    std::string text = errortext(readout.code);
    // The window's message may span lines; a log entry must not.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string withoutuserinfo(std::string_view url) {
    const std::string_view userinfo = userinfoof(url);
    const std::size_t at = userinfo.data() - url.data();
    return std::string(url.substr(0, at)).append(url.substr(at + userinfo.size()));
}
