// Test texts are written in UTF-8; the program speaks CP932.
#pragma once

#include <string>
#include <string_view>

std::string cp932(std::string_view utf8);
std::string utf8_from_cp932(std::string_view cp932);
