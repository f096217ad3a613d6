#pragma once

#include "monitor/core/readlog.h"
#include "monitor/core/readout.h"

#include <string>
#include <string_view>
#include <vector>

// The page of every room that the exporter serves at "/": one HTML file
// shipped inside the program, its CSS and script inline.
extern const std::string_view statuspagesource; // as shipped, built from statuspage.html
// Its texts in every language of the window's catalogues, as JSON: "en" the
// English of each text by its name, each language's translations by the
// same names; built from the catalogues.
extern const std::string_view statuspagetexts;

struct TStatusPage {
    std::string html; // refreshing itself every so many seconds
    // A Content-Security-Policy that lets the page run its own script and
    // style and nothing else, and fetch only from the exporter.
    std::string policy;
};
TStatusPage statuspage(double refreshseconds);

// What the page refreshes itself from: the lamps as the window shows them
// (group, key, name, colours on and off) and every readout as the reader's
// JSON with "failing_since" and "attention": what needs a person there, as
// objects of "alert" and "said".
std::string roomsjson(const std::vector<TReadout> &readouts, TReadLog &reads);
