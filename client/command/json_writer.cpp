/*
 * Streams JSON text piece by piece, keeping just enough state to place commas, line breaks and
 * indentation. Keys, values and opening brackets pass through BeforeValue, which separates them
 * from what came before, while filled_ serves as a stack with one entry per open bracket. The
 * caller must match each Begin with its End and give a Key before each value in an object, as
 * neither is checked here.
 */
#include "client/command/json_writer.h"

#include <cstdio>
#include <ostream>
#include <string>

JsonWriter::~JsonWriter()
{
    out_ << "\n";
}

void JsonWriter::Indent()
{
    out_ << "\n" << std::string(2 * filled_.size(), ' ');
}

// A value after a key stays on the key's line and only clears the flag. Otherwise the first
// element of a level gets no comma and later ones do; at the top level, with filled_ empty,
// nothing is written.
void JsonWriter::BeforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        out_ << (filled_.back() ? "," : "");
        filled_.back() = true;
        Indent();
    }
}

// The name itself goes through BeforeValue, so comma and line break come before it; setting
// afterKey_ then keeps the value from getting its own.
JsonWriter& JsonWriter::Key(std::string_view name)
{
    BeforeValue();
    Quoted(name);
    out_ << ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::BeginObject()
{
    BeforeValue();
    out_ << "{";
    filled_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    BeforeValue();
    out_ << "[";
    filled_.push_back(false);
    return *this;
}

// The level is popped before Indent, so the bracket lines up with the line that opened it. An
// empty level skips the line break and gives {} or []. There must be an open level.
void JsonWriter::Close(char bracket)
{
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) {
        Indent();
    }
    out_ << bracket;
}

JsonWriter& JsonWriter::EndObject()
{
    Close('}');
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    Close(']');
    return *this;
}

void JsonWriter::Quoted(std::string_view text)
{
    out_ << '"';
    for (const char c : text) {
        switch (c) {
        case '"': out_ << "\\\""; break;
        case '\\': out_ << "\\\\"; break;
        case '\n': out_ << "\\n"; break;
        case '\t': out_ << "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out_ << escaped;
            } else {
                out_ << c;
            }
        }
    }
    out_ << '"';
}

JsonWriter& JsonWriter::String(std::string_view text)
{
    BeforeValue();
    Quoted(text);
    return *this;
}

JsonWriter& JsonWriter::Number(uint64_t number)
{
    BeforeValue();
    out_ << number;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    BeforeValue();
    out_ << (value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    BeforeValue();
    out_ << "null";
    return *this;
}
