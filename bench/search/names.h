// Product names for the search benchmarks: Traditional-Chinese words of a
// shop's catalogue with ASCII model numbers, drawn from a fixed seed, and
// search terms of 1, 2 and 4 characters cut from them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The seed the names are drawn from: a database made of them may be kept
// under it and its count, and reused.
constexpr unsigned kNameSeed = 20261212;

// `count` names in UTF-8: two to four words, half of them followed by a
// model number ("XR-2045"), the same for the same count on every run.
std::vector<std::string> generateNames(size_t count);

// `count` search terms of `characters` Chinese characters each, in UTF-8,
// taken from the names (so each finds at least one).
std::vector<std::string> searchTerms(const std::vector<std::string>& names, size_t characters, size_t count);
