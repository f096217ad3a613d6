#pragma once

#include <chrono>
#include <map>
#include <string>

using TMessages = std::map<std::string, std::string>; // topic to payload

// The messages a broker on 127.0.0.1 keeps (retained) under the topic
// filter, read by a client of libmosquitto with the user and password
// given. It knows they are all there once a marker message of its own has
// come back after them, so it waits for nothing else; empty when the
// broker cannot be reached or the deadline passes first.
TMessages retainedmessages(int port, const std::string &user, const std::string &password,
                           const std::string &filter,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5));
