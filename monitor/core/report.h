#pragma once

#include "device/statusmeaning.h"
#include "monitor/core/readout.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three ways of telling what a read found; all in English, whatever
// the language, since scripts read them.

// One JSON object: the device, the outcome and, after a complete read, what
// it reports (every reading null otherwise). Always valid UTF-8. As compact
// text, written straight from the readout, and as a document to build on.
std::string jsontext(const TReadout &readout);
nlohmann::ordered_json jsonreport(const TReadout &readout);
// The object of that report that holds a group's flags by their keys.
std::string_view jsonsection(TFlagGroup group);

// For a person, one item a line; after a failed or short read only why.
// Device texts come without control characters and cut as on screen.
std::string textreport(const TReadout &readout);

// A reading as the metrics carry it: a complete read's finite number, and
// nothing for any other.
std::optional<double> carriedreading(const TReadout &readout,
                                     std::optional<double> TDeviceStatus::*which);

// The Prometheus exposition text of the reads, one set of samples per
// device labelled device="NAME". The failure counts are those given, or
// for a device without any, its own read's.
std::string metricsreport(const std::vector<TReadout> &readouts, const TFailureCounts &counts = {});
