/*
 * Describes each controller to Home Assistant through MQTT discovery, and checks the names and
 * lists that this rests on. entities() builds one table of sensors from the fixed readings and the
 * lamp table, and discoveryconfigs() turns each row into a topic and a JSON payload for one
 * device. devicetopics() takes its list from those same configurations, so the two cannot drift
 * apart. Since nodeof() can map different names to one node, nodeclash() finds such pairs.
 * listednames() and implausiblelist() judge a list of device names read back as text.
 */
#include "monitor/mqtt/discovery.h"

#include "frmmain/present/lamptable.h"
#include "monitor/core/reasons.h"
#include "monitor/core/report.h"

#include <nlohmann/json.hpp>

#include <map>

namespace {

using TJson = nlohmann::ordered_json;

// One entity of a controller as Home Assistant sees it.
struct TEntity {
    const char *component; // "sensor" or "binary_sensor"
    // Part of both the discovery topic and the unique_id, so a changed key makes a new entity in
    // Home Assistant instead of renaming the old one.
    std::string key;
    std::string name;
    std::string valuetemplate; // rendered with the state as value_json
    TJson classes;             // device_class, units, options, entity_category
    // The failure reason must show while the device cannot be read, so it
    // is available whenever the bridge is.
    bool withdevice = true;
};

// Templates render None, Home Assistant's word for no value, where a
// failed or short read has none: the state becomes unknown, with no
// warning of an invalid value.

// A reading.
std::string numbertemplate(const std::string &field) {
    // For temperature_celsius the result is "{{ value_json.temperature_celsius if value_json.ok
    // and value_json.temperature_celsius is number else None }}".
    const std::string value = "value_json." + field;
    return "{{ " + value + " if value_json.ok and " + value + " is number else None }}";
}

// The options as a list for a template.
std::string optionlist(const TJson &options) {
    // Options "off" and "on" become ['off', 'on']. The words are not escaped, so none may hold a
    // single quote, and each must be a JSON string, or get throws.
    std::string list;
    for (const auto &option : options)
        list += (list.empty() ? "'" : ", '") + option.get<std::string>() + "'";
    return "[" + list + "]";
}

// A word from the options; otherwise, a template expression.
std::string wordtemplate(const std::string &value, const TJson &options,
                         const std::string &otherwise) {
    return "{{ " + value + " if " + value + " in " + optionlist(options) + " else " + otherwise +
           " }}";
}

// The reason a read failed, "ok" for a good one.
TJson reasonwords() {
    // The braces make an array of one word, not a plain string, so push_back can add to it.
    TJson words = {"ok"};
    for (const TReason reason : allreasons)
        words.push_back(std::string(reasonword(reason)));
    return words;
}

// The table is the same for every device: the templates name only fields of the state, and the
// device comes in through the topic.
std::vector<TEntity> entities() {
    const TJson phases = {"hyphae", "mushroom"};
    // The controller's own unknown mode has a word of its own: Home
    // Assistant's "unknown" means no value.
    const TJson modes = {"off", "on", "neutral", "undefined"};
    const TJson reasons = reasonwords();
    std::vector<TEntity> all = {
        {"sensor",
         "temperature",
         "Temperature",
         numbertemplate("temperature_celsius"),
         {{"device_class", "temperature"},
          {"unit_of_measurement", std::string(temperatureunit)},
          {"state_class", "measurement"}}},
        {"sensor",
         "relative_humidity",
         "Relative humidity",
         numbertemplate("relative_humidity_percent"),
         {{"device_class", "humidity"},
          {"unit_of_measurement", std::string(humidityunit)},
          {"state_class", "measurement"}}},
        {"sensor",
         "phase",
         "Phase",
         wordtemplate("value_json.phase", phases, "None"),
         {{"device_class", "enum"}, {"options", phases}}},
    };
    // Each lamp gives a binary_sensor, and an output lamp also gives a sensor for its mode.
    for (const TLampRow &row : lamprows) {
        const TFlagMeaning &meaning = meaningof(row.flag);
        const std::string key(meaning.key);
        const std::string section = "value_json." + std::string(jsonsection(meaning.group));
        const std::string flag = section + "." + key;
        const bool output = meaning.group == TFlagGroup::output;
        // An object even when no class fits, because config.update() later throws on null.
        TJson classes = TJson::object();
        if (meaning.group == TFlagGroup::error)
            classes["device_class"] = "problem";
        else if (output)
            classes["device_class"] = "running";
        else if (meaning.flag == TFlag::doorwindowopen)
            classes["device_class"] = "opening";
        // When the section is missing from the state the template renders nothing, not 'OFF', so a
        // failed read does not look like a lamp that is out. An output is an object whose "active"
        // is tested; other flags are tested directly.
        all.push_back({"binary_sensor", key, row.text,
                       "{% if " + section + " %}{{ 'ON' if " + flag + (output ? ".active" : "") +
                           " else 'OFF' }}{% endif %}",
                       classes});
        // A missing section gives None, no value; a mode outside the list gives 'undefined', so
        // the state is always one of the declared options or none.
        if (output)
            all.push_back({"sensor",
                           key + "_mode",
                           std::string(row.text) + " mode",
                           "{{ None if not " + section + " else " + flag + ".mode if " + flag +
                               ".mode in " + optionlist(modes) + " else 'undefined' }}",
                           {{"device_class", "enum"}, {"options", modes}}});
    }
    // A null or missing title becomes an empty text. The cut is there because Home Assistant takes
    // no state longer than 255 characters.
    all.push_back({"sensor",
                   "title",
                   "Title",
                   "{{ (value_json.title or '')[:255] }}",
                   {{"entity_category", "diagnostic"}}});
    // The reason is looked at only when ok is false, and a word outside the options gives None.
    all.push_back(
        {"sensor",
         "reason",
         "Failure reason",
         "{{ 'ok' if value_json.ok else value_json.reason if value_json.reason in " +
             optionlist(reasons) + " else None }}",
         {{"device_class", "enum"}, {"options", reasons}, {"entity_category", "diagnostic"}},
         false});
    return all;
}

} // namespace

// Works byte by byte: "room.1" becomes "room_1", and a letter of two bytes in UTF-8 becomes two
// underscores.
std::string nodeof(std::string_view name) {
    std::string node(name);
    for (char &c : node)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            c = '_';
    return node;
}

std::optional<std::string> nodeclash(const std::vector<TDevice> &devices) {
    std::map<std::string, std::string> named; // node to the first device of it
    for (const TDevice &device : devices) {
        // emplace leaves an existing entry alone, so found names the earlier device: "a.b"
        // followed by "a_b" reports both with node "a_b".
        const auto [found, fresh] = named.emplace(nodeof(device.name), device.name);
        if (!fresh)
            return "devices \"" + found->second + "\" and \"" + device.name +
                   "\" have the same Home Assistant node \"" + found->first + "\"";
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>>
discoveryconfigs(const TTopics &topics, const std::string &device, std::string_view version) {
    std::vector<std::pair<std::string, std::string>> configs;
    if (!topics.discovery)
        return configs;
    // With the default topics, device "room.1" gets node "tq7v_room_1", and its temperature goes
    // to "homeassistant/sensor/tq7v_room_1/temperature/config". The state topic keeps the name as
    // it is: "tq7v/device/room.1/state".
    const std::string node = "tq7v_" + nodeof(device);
    for (const TEntity &entity : entities()) {
        TJson config = {{"name", entity.name},
                        {"unique_id", node + "_" + entity.key},
                        {"state_topic", topics.state(device)},
                        {"value_template", entity.valuetemplate}};
        config.update(entity.classes);
        // An array of one object, so that the device's own topic can be added as a second.
        config["availability"] = {{{"topic", topics.bridgeavailability()}}};
        if (entity.withdevice)
            config["availability"].push_back({{"topic", topics.availability(device)}});
        // The entity is available only while every topic listed says so: the bridge and the
        // device, or the bridge alone for the failure reason.
        config["availability_mode"] = "all";
        // The same identifier in every configuration lets Home Assistant group the entities as one
        // device.
        config["device"] = {{"identifiers", {node}}, {"name", device}, {"model", "TQ7V"}};
        config["origin"] = {{"name", "da7daruz-mqtt"}, {"sw_version", std::string(version)}};
        configs.emplace_back(*topics.discovery + "/" + entity.component + "/" + node + "/" +
                                 entity.key + "/config",
                             config.dump());
    }
    return configs;
}

std::vector<std::string> devicetopics(const TTopics &topics, const std::string &device,
                                      std::string_view version) {
    std::vector<std::string> all;
    // Only the topics are kept. The version appears in the payloads alone, so it does not change
    // this list. Without discovery the loop adds nothing and two topics remain.
    for (const auto &[topic, config] : discoveryconfigs(topics, device, version))
        all.push_back(topic);
    all.push_back(topics.state(device));
    all.push_back(topics.availability(device));
    return all;
}

std::optional<std::string> implausiblelist(const TTopics &topics, std::size_t names) {
    // Exactly maxdevices names is still plausible.
    if (names <= maxdevices)
        return std::nullopt;
    return topics.bridgedevices() + " names " + std::to_string(names) +
           " devices, more than a devices file holds";
}

std::set<std::string> listednames(const std::string &list) {
    std::set<std::string> names;
    // Checked before parsing, so an oversized text costs no parsing; exactly 1048576 bytes still
    // passes.
    if (list.size() > (1u << 20))
        return names;
    // The false turns exceptions off: text that is not JSON gives a discarded value, which is no
    // array and so ends in the empty set.
    const auto parsed = nlohmann::json::parse(list, nullptr, false);
    if (!parsed.is_array())
        return names;
    // A bad element is skipped on its own and the rest still count; the set merges duplicates.
    for (const auto &name : parsed)
        if (name.is_string() && gooddevicename(name.get<std::string>()))
            names.insert(name.get<std::string>());
    return names;
}
