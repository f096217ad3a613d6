#include "monitor/readout.h"

#include "frmmain/displaystate.h"
#include "frmmain/measurement.h"

#include <algorithm>

TReadout readone(std::string device, std::string_view url, std::string_view uid,
                 const TReadLimits &limits) {
    TReadout readout;
    readout.device = std::move(device);
    readout.readat = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    TReplies replies;
    readout.code = readdevice(url, uid, replies, limits);
    readout.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (readout.code == TReadCode::complete) {
        readout.status = decodestatus(replies);
        readout.temperaturetext = temperaturetext(replies.value3[2]);
        readout.humiditytext = humiditytext(replies.value3[3]);
    }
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
    if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash))
        return std::string(url);
    return std::string(url.substr(0, start)).append(url.substr(at + 1));
}
