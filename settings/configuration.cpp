#include "settings/configuration.h"

#include "common/files.h"
#include "settings/inifile.h"

#include <charconv>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr std::string_view uidsection = "uids";
constexpr std::string_view urlsection = "urls";
constexpr std::string_view watchsection = "watch";
// A day at most: a value past it, or no number, leaves the watch off.
constexpr unsigned longestwatch = 86400;
// The file we write stays under 20 KiB even with 64 URLs of 255 bytes.
constexpr std::size_t settingslimit = 1u << 20;

} // namespace

TSettings &settings() {
    static TSettings record;
    return record;
}

std::string settingsdirectory(std::string_view userdir) {
    return std::string(userdir) + "/.config/da7daruz/";
}

std::string settingsfile(std::string_view userdir) {
    return settingsdirectory(userdir) + "da7daruz.ini";
}

void makeuserdir() {
    const char *home = std::getenv("HOME");
    settings().userdir = home ? home : "";
    // A directory path cut to a short text would name some other directory.
    const std::string directory = settingsdirectory(settings().userdir.str());
    if (directory.size() <= shorttextlimit)
        makedirectories(directory);
}

bool loadconfiguration(std::string_view path) {
    const auto content = readwhole(std::string(path), settingslimit);
    if (!content)
        return false;
    const TIniFile file = parseini(*content);
    TSettings &record = settings();
    record.uid = inivalue(file, uidsection, "1");
    for (std::size_t i = 0; i < urlslots; ++i)
        record.urls[i] = inivalue(file, urlsection, std::to_string(i + 1));
    const std::string interval = inivalue(file, watchsection, "interval");
    unsigned seconds = 0;
    const auto [end, error] =
        std::from_chars(interval.data(), interval.data() + interval.size(), seconds);
    const bool valid = error == std::errc() && end == interval.data() + interval.size();
    record.watchinterval = valid && seconds <= longestwatch ? seconds : 0;
    record.watchurl = inivalue(file, watchsection, "url");
    return true;
}

bool saveconfiguration(std::string_view path) {
    const std::string filepath(path);
    const auto content = readwhole(filepath, settingslimit);
    if (!content)
        return false;
    TIniFile file = parseini(*content);
    const TSettings &record = settings();
    setinivalue(file, uidsection, "1", record.uid.str());
    for (std::size_t i = 0; i < urlslots; ++i)
        setinivalue(file, urlsection, std::to_string(i + 1), record.urls[i].str());
    // A file that never had a watch gets none written.
    if (record.watchinterval != 0 || !inivalue(file, watchsection, "interval").empty()) {
        setinivalue(file, watchsection, "interval", std::to_string(record.watchinterval));
        setinivalue(file, watchsection, "url", record.watchurl.str());
    }
    return makedirectories(directoryof(filepath)) && replacefile(filepath, writeini(file));
}

bool loadatcreate() {
    makeuserdir();
    TSettings &record = settings();
    record.cfgfilename = settingsfile(record.userdir.str());
    // A path past the short-text limit would be cut to some other file.
    if (record.cfgfilename.size() > shorttextlimit)
        return false;
    struct stat status {};
    // Whatever makes stat fail counts as nothing to load, so a first start succeeds with the
    // record as it stands.
    if (stat(record.cfgfilename.c_str(), &status) != 0)
        return true;
    return loadconfiguration(shorttext(record.cfgfilename));
}

bool saveatclose(const std::vector<std::string> &urllist, std::string_view uidtext) {
    TSettings &record = settings();
    // Otherwise slots past the end of a shorter list would keep their old URLs. URLs past urlslots
    // are dropped.
    record.urls.fill(TShortText());
    for (std::size_t i = 0; i < urllist.size() && i < urlslots; ++i)
        record.urls[i] = urllist[i];
    record.uid = uidtext;
    if (record.cfgfilename.size() > shorttextlimit)
        return false;
    return saveconfiguration(shorttext(record.cfgfilename));
}
