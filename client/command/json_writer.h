// JSON for scripts, written as it goes: objects and arrays nest, strings are
// escaped, and the text is indented two spaces a level. Field names are the
// caller's promise of stability; this only keeps the syntax right.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    // Ends the document with a newline.
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // Inside an object every value is preceded by its Key.
    JsonWriter& Key(std::string_view name);
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(uint64_t number);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

private:
    void BeforeValue();
    void Quoted(std::string_view text);
    void Close(char bracket);
    void Indent();

    std::ostream& out_;
    // Per open level: whether it holds an element yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};
