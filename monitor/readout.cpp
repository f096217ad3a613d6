/*
 * Turns one fetch from a controller into a TReadout. beginread fixes the addresses and the start
 * times, a TReadLoop does the fetch, and readoutof judges the replies and decodes them; readone
 * runs these steps in turn and returns when the loop is done. The remaining functions prepare
 * error texts and URLs for showing.
 */
#include "monitor/readout.h"

#include "device/devicelink.h"
#include "frmmain/displaystate.h"
#include "frmmain/measurement.h"

#include <algorithm>

TReadStart beginread(std::string device, std::string_view url, std::string_view uid) {
    return {std::move(device), readaddresses(url, uid), std::chrono::system_clock::now(),
            std::chrono::steady_clock::now()};
}

TReadout readoutof(const TReadStart &start, TFetchResult fetched) {
    TReadout readout;
    readout.device = start.device;
    readout.readat = start.readat;
    readout.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start.began).count();
    // Taken before fetched is moved from below.
    readout.lackedresource = fetched.lackedresource;
    TReplies replies;
    readout.code = readcodeof(std::move(fetched), replies);
    if (readout.code == TReadCode::complete) {
        // Replies are decoded only when complete; otherwise status stays empty, which the reports
        // test.
        readout.status = decodestatus(replies);
        readout.temperaturetext = temperaturetext(replies.value3[2]);
        readout.humiditytext = humiditytext(replies.value3[3]);
    }
    return readout;
}

TReadout readone(std::string device, std::string_view url, std::string_view uid,
                 const TReadLimits &limits) {
    const TReadStart start = beginread(std::move(device), url, uid);
    TReadLoop loop(true);
    TReadout readout;
    // The callback writes to this function's locals, so the loop has to run out before the return.
    loop.fetch(start.addresses, limits,
               [&](TFetchResult fetched) { readout = readoutof(start, std::move(fetched)); });
    loop.runall();
    return readout;
}

std::string errortext(TReadCode code) {
    return failuretext(code, TTextLanguage::english);
}

std::string failureline(TReadCode code) {
    std::string text = errortext(code);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string withoutuserinfo(std::string_view url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', start);
    const std::size_t at = url.find('@', start);
    // An @ after the first slash is part of the path: "host/a@b" comes back whole.
    if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash))
        return std::string(url);
    return std::string(url.substr(0, start)).append(url.substr(at + 1));
}
