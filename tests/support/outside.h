#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Tests that start a program of another project (a real Prometheus,
// Alertmanager or mosquitto, their tools, a browser or a display) run where
// it is installed, and never inside a package build: dpkg-buildpackage may
// start no server, has no display, and its Build-Depends hold none of them.
// The package build says so in DA7DARUZ_PACKAGE_BUILD.

// Why a test that needs the program cannot run here, or nothing when it can;
// a test skips with it: if (auto why = withoutprogram(p)) GTEST_SKIP() << *why;
std::optional<std::string> withoutprogram(const std::filesystem::path &program);

// What promtool says against the metrics text in the file, when it rejects
// it; empty when it accepts it or cannot run here.
std::string promtoolcomplaint(const std::filesystem::path &file);
