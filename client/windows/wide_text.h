// Windows takes text as UTF-16; the client's shared code keeps it in UTF-8.
#pragma once

#include <string>

std::wstring WideText(const std::string& text);
std::string Utf8Text(const std::wstring& text);
