// Text of databanks (names, descriptor values, the record) for what people
// read: boxes, captions, JSON reports.
#pragma once

#include <string>

namespace installer {

// A value read from a databank as UTF-8: the bytes themselves when they are
// valid UTF-8, else read as Windows-1252, which older databanks were written in.
std::string Utf8FromDatabankValue(const std::string& bytes);

}  // namespace installer
