#!/usr/bin/python3
"""Checks the bridge's discovery configurations as Home Assistant reads them.

Usage: checkdiscovery.py MESSAGES STATES

MESSAGES is a JSON object of the retained discovery messages, topic to
payload; STATES an object of device states by label ("good", "failed",
"short", "hostile"), each the payload of a state topic. Every value
template is rendered with Jinja2 in a sandbox, as Home Assistant renders
it, with the state as value_json. Prints each template's output by topic
and label as JSON on stdout, each problem on stderr, and exits 1 after any
problem.

Home Assistant takes the output "None" as no value (the state becomes
unknown); anything else that is not a number or an option of the entity
is logged as invalid every time it comes. So a numeric or enum sensor
renders None for a read without values (failed, short), and nothing else
ever renders None.
"""

import json
import re
import sys

from jinja2.sandbox import ImmutableSandboxedEnvironment

# Home Assistant 2025.1's device classes of sensors and binary sensors.
SENSOR_CLASSES = {
    "apparent_power", "aqi", "area", "atmospheric_pressure", "battery",
    "blood_glucose_concentration", "carbon_dioxide", "carbon_monoxide",
    "conductivity", "current", "data_rate", "data_size", "date", "distance",
    "duration", "energy", "energy_distance", "energy_storage", "enum",
    "frequency", "gas", "humidity", "illuminance", "irradiance", "moisture",
    "monetary", "nitrogen_dioxide", "nitrogen_monoxide", "nitrous_oxide",
    "ozone", "ph", "pm1", "pm10", "pm25", "power", "power_factor",
    "precipitation", "precipitation_intensity", "pressure", "reactive_power",
    "signal_strength", "sound_pressure", "speed", "sulphur_dioxide",
    "temperature", "timestamp", "volatile_organic_compounds",
    "volatile_organic_compounds_parts", "voltage", "volume",
    "volume_flow_rate", "volume_storage", "water", "weight", "wind_direction",
    "wind_speed",
}
BINARY_CLASSES = {
    "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity",
    "door", "garage_door", "gas", "heat", "light", "lock", "moisture",
    "motion", "moving", "occupancy", "opening", "plug", "power", "presence",
    "problem", "running", "safety", "smoke", "sound", "tamper", "update",
    "vibration", "window",
}
UNITS = {"temperature": {"°C", "°F", "K"}, "humidity": {"%"}}
STATE_CLASSES = {"measurement", "total", "total_increasing"}
CATEGORIES = {"config", "diagnostic"}
# The entities for which no class of the lists fits, and why.
UNCLASSED = {
    "manual_control": "a switch position",
    "overcurrent_protection": "an input, not a fault of its own",
    "water_pressure": "pressure present, neither moisture nor a problem",
    "green": "a status light", "yellow": "a status light", "red": "a status light",
    "title": "free text",
}
NOVALUES = {"failed", "short"}  # states without readings

COMMON = {"name", "unique_id", "state_topic", "value_template", "availability",
          "availability_mode", "device", "origin"}
OPTIONAL = {"device_class", "unit_of_measurement", "state_class", "options",
            "entity_category"}
TOPIC = re.compile(r"^[^/]+/(sensor|binary_sensor)/(tq7v_[A-Za-z0-9_-]+)/([a-z0-9_]+)/config$")

problems = []


def problem(topic, text):
    problems.append(f"{topic}: {text}")


def isnumber(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def checkconfig(topic, config):
    found = TOPIC.match(topic)
    if not found:
        return problem(topic, "not a discovery topic")
    component, node, key = found.groups()
    keys = set(config)
    if not COMMON <= keys or not keys <= COMMON | OPTIONAL:
        problem(topic, f"keys {sorted(keys)}")
    if config.get("unique_id") != f"{node}_{key}":
        problem(topic, f"unique_id {config.get('unique_id')}")
    if config.get("device") != {"identifiers": [node], "name": config["device"].get("name"),
                                "model": "TQ7V"}:
        problem(topic, f"device {config.get('device')}")
    availability = config.get("availability", [])
    if (not availability or any(set(a) != {"topic"} for a in availability)
            or config.get("availability_mode") != "all"):
        problem(topic, f"availability {availability}")
    if set(config.get("origin", {})) != {"name", "sw_version"}:
        problem(topic, f"origin {config.get('origin')}")
    cls = config.get("device_class")
    if (cls is None) != (key in UNCLASSED):
        problem(topic, f"class {cls}, though {UNCLASSED.get(key, 'one fits')}")
    if component == "binary_sensor":
        if cls is not None and cls not in BINARY_CLASSES:
            problem(topic, f"binary sensor class {cls}")
        if keys & {"unit_of_measurement", "state_class", "options"}:
            problem(topic, "a binary sensor with a unit, state class or options")
    elif cls is not None and cls not in SENSOR_CLASSES:
        problem(topic, f"sensor class {cls}")
    if "unit_of_measurement" in config and config["unit_of_measurement"] not in UNITS.get(cls, ()):
        problem(topic, f"unit {config['unit_of_measurement']} for {cls}")
    if "state_class" in config and config["state_class"] not in STATE_CLASSES:
        problem(topic, f"state class {config['state_class']}")
    if "entity_category" in config and config["entity_category"] not in CATEGORIES:
        problem(topic, f"entity category {config['entity_category']}")
    if cls == "enum" and (not config.get("options") or keys & {"unit_of_measurement", "state_class"}):
        problem(topic, "an enum needs options and takes no unit or state class")
    return component


def checkrender(topic, component, config, label, output):
    numeric, enum = "state_class" in config, config.get("device_class") == "enum"
    # The failure reason has a word for every state.
    novalue = label in NOVALUES and (numeric or enum) and not topic.endswith("/reason/config")
    if novalue:
        if output != "None":
            problem(topic, f"{label}: {output!r} where None is no value")
        return
    if "None" in output:
        return problem(topic, f"{label}: renders None in {output!r}")
    if component == "binary_sensor":
        allowed = {"", "ON", "OFF"} if label in NOVALUES else {"ON", "OFF"}
        if output not in allowed:
            problem(topic, f"{label}: {output!r} is neither ON nor OFF")
    elif numeric:
        if not isnumber(output):
            problem(topic, f"{label}: {output!r} is not a number")
    elif enum:
        if output not in config["options"]:
            problem(topic, f"{label}: {output!r} is not an option")
    elif len(output) > 255:
        problem(topic, f"{label}: {len(output)} characters")
    if enum and "" in config["options"]:
        problem(topic, "an empty option")


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        messages = json.load(file)
    with open(sys.argv[2], encoding="utf-8") as file:
        states = json.load(file)
    environment = ImmutableSandboxedEnvironment()
    rendered = {}
    for topic, payload in sorted(messages.items()):
        try:
            config = json.loads(payload)
        except json.JSONDecodeError as error:
            problem(topic, f"not JSON: {error}")
            continue
        component = checkconfig(topic, config)
        template = environment.from_string(config.get("value_template", ""))
        rendered[topic] = {}
        for label, state in states.items():
            output = template.render(value_json=json.loads(state), value=state).strip()
            rendered[topic][label] = output
            checkrender(topic, component, config, label, output)
    json.dump(rendered, sys.stdout, ensure_ascii=False, indent=1)
    for line in problems:
        print(line, file=sys.stderr)
    sys.exit(1 if problems else 0)


main()
