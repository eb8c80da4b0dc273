// The korvane command's conventions: option syntax as getopt_long gives it,
// conflicting options refused naming both, --version and --help on every
// subcommand (each listing its own exit statuses and showing every option in
// its usage lines), and info --json read back by Python's JSON parser.
#include "client/cli/command.h"
#include "tests/container/container_fixture.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace test {
namespace {

// Adds to the container fixture two readers of the command's own output, so that the tests follow
// what the program prints rather than a second list kept here.
class CommandLineTest : public ContainerTest {
protected:
    // The subcommands "korvane --help" lists.
    std::vector<std::string> Subcommands() const
    {
        std::istringstream lines(Korvane({"--help"}).output);
        std::vector<std::string> names;
        // Stays set once "commands:" has been seen, so each later line indented by two spaces
        // counts as a name; indented lines before it are passed over.
        bool listed = false;
        for (std::string line; std::getline(lines, line);) {
            if (line == "commands:") {
                listed = true;
            } else if (listed && line.rfind("  ", 0) == 0) {
                // The name runs from column 2 to the next space: in "  info  text" that space is
                // at 6, so four characters are taken. With no space after it, the rest of the line
                // is the name.
                names.push_back(line.substr(2, line.find(' ', 2) - 2));
            }
        }
        return names;
    }

    // Every "path=value" of a JSON document, flattened by Python's parser
    // (nested objects as "kdf.memory"); empty when it does not parse.
    std::map<std::string, std::string> JsonFields(const std::string& text) const
    {
        const std::filesystem::path file = directory / "document.json";
        // The stream is a temporary, closed at the end of this statement, so the document is
        // complete on disk before Python opens it.
        std::ofstream(file) << text;
        // The script adds "key." to the prefix at each level and drops the last dot when printing:
        // {"kdf": {"lanes": 4}} becomes "kdf.lanes=4". Values stay JSON text, so strings keep
        // their quotes, and a list is printed whole on one line.
        const ProgramResult parsed = RunProgram(
            {"python3", "-c",
             "import json, sys\n"
             "def walk(prefix, value):\n"
             "    if isinstance(value, dict):\n"
             "        for key, item in value.items(): walk(prefix + key + '.', item)\n"
             "    else: print(prefix[:-1] + '=' + json.dumps(value))\n"
             "walk('', json.load(open(sys.argv[1])))\n",
             file.string()});
        std::map<std::string, std::string> fields;
        EXPECT_EQ(parsed.exitStatus, 0) << parsed.messages << text;
        std::istringstream lines(parsed.output);
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first "=", so a value may hold further ones.
            fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
        return fields;
    }
};

TEST_F(CommandLineTest, OptionsTakeTheirValuesEitherWayAndDoubleDashEndsThem)
{
    // A file named like an option, in the test's folder, after "--".
    const auto inFolder = [&](const std::string& words) {
        // sh takes the words after its script as $0 and $1, here the folder and the command, which
        // keeps spaces in either harmless. The working directory matters because only a bare
        // "-x.img" looks like an option; a full path would begin with a slash.
        return RunProgram(
            {"sh", "-c", "cd \"$0\" && exec \"$1\" " + words, directory.Path().string(), KORVANE_COMMAND});
    };
    const ProgramResult made = inFolder("create --size=1M --cipher=none -q --sparse -- -x.img");
    ASSERT_EQ(made.exitStatus, 0) << made.messages;
    EXPECT_EQ(made.output, "") << "-q prints only errors";
    EXPECT_TRUE(std::filesystem::exists(PathOf("-x.img")));
    const ProgramResult info = inFolder("info --json -- -x.img");
    ASSERT_EQ(info.exitStatus, 0) << info.messages;
    // 1M is 1024 * 1024 bytes. JsonFields gives numbers as bare text, hence a string without inner
    // quotes.
    EXPECT_EQ(JsonFields(info.output)["disk_size"], "1048576");

    // Options after the operand, and unique abbreviations.
    const ProgramResult late = Korvane({"create", PathOf("late.img"), "--cipher", "none", "--spa", "--size", "64K"});
    // "--spa" is accepted because it fits only --sparse; "--kdf" in the next test fits several
    // options and is refused.
    EXPECT_EQ(late.exitStatus, 0) << late.messages;
}

TEST_F(CommandLineTest, MisusedOptionsAreRefusedWithStatusTwoNamingTheProblem)
{
    // A real container, so that the cases naming it fail over their options and not over a missing
    // file.
    Make("disk.img", 64 << 10);
    const std::string disk = PathOf("disk.img");
    // Among the sizes below, 9223372036854775808 is 2^63, one more than a signed 64-bit offset can
    // hold. 9223372036854771712 is 2^63 - 4096: it fits by itself but leaves only 4095 bytes for
    // whatever precedes the disk. 16777216T is 2^24 * 2^40 = 2^64, which wraps to zero in 64 bits,
    // so it has to be caught while the size is parsed.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> named; // every one in the message
    } cases[] = {
        {{"info", disk, "--key-file", disk, "--passphrase-env", "V"}, {"--key-file", "--passphrase-env"}},
        {{"export", disk, "-", "--passphrase-fd", "0", "--passphrase-env", "V"},
         {"--passphrase-fd", "--passphrase-env"}},
        {{"create", PathOf("n.img"), "--size", "1M", "--new-key-file", "k", "--key-file", "k"},
         {"--new-key-file", "--key-file"}},
        {{"serve", disk, "--socket", "s", "--tcp", "10809"}, {"--socket", "--tcp"}},
        {{"serve", disk, "--socket", "s", "--run", "true", "--background"}, {"--run", "--background"}},
        {{"create", PathOf("n.img"), "--size"}, {"--size needs a value"}},
        {{"create", PathOf("n.img"), "--size", "1M", "--sparse=yes"}, {"--sparse takes no value"}},
        {{"create", PathOf("n.img"), "--size", "1M", "--kdf"}, {"ambiguous", "--kdf-time", "--kdf-memory"}},
        {{"info", disk, "--frobnicate"}, {"unknown option \"--frobnicate\""}},
        {{"info", disk, "-z"}, {"unknown option \"-z\""}},
        {{"create", PathOf("n.img")}, {"--size is missing"}},
        // Past what a file offset can hold, and past 64 bits.
        {{"create", PathOf("n.img"), "--cipher", "none", "--sparse", "--size", "9223372036854775808"}, {"too large"}},
        {{"create", PathOf("n.img"), "--cipher", "none", "--sparse", "--size", "9223372036854771712"}, {"too large"}},
        {{"create", PathOf("n.img"), "--cipher", "none", "--sparse", "--size", "16777216T"}, {"--size needs a size"}},
        {{"cipher", "--type", "none"}, {"--encrypt", "--decrypt"}},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Korvane(c.arguments);
        EXPECT_EQ(result.exitStatus, ExitRefused) << c.arguments[0] << ": " << result.messages;
        for (const std::string& name : c.named) {
            EXPECT_NE(result.messages.find(name), std::string::npos) << name << " in: " << result.messages;
        }
    }
    // The create cases share this one path, so a single look after the loop shows that none of
    // them left a file behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("n.img")));
}

TEST_F(CommandLineTest, EverySubcommandAnswersVersionAndHelp)
{
    const std::vector<std::string> commands = Subcommands();
    // Guards the loop below, which would pass without checking anything if the list could not be
    // read from the help text.
    ASSERT_GE(commands.size(), 10u);
    const ProgramResult top = Korvane({"--version"});
    EXPECT_EQ(top.exitStatus, 0);
    // regex_match covers the whole output, so the version must be one line with nothing before or
    // after it.
    EXPECT_TRUE(std::regex_match(top.output, std::regex("korvane [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << top.output;
    // Matches a line of the options block: two spaces, perhaps a short form such as "-q, ", then
    // the long name, which is captured without any value after it.
    const std::regex optionTag("^  (?:-[a-z], )?(--[a-z-]+)");
    for (const std::string& command : commands) {
        const ProgramResult version = Korvane({command, "--version"});
        EXPECT_EQ(version.exitStatus, 0) << command;
        // substr(7) drops "korvane" and keeps the space, version and newline: from "korvane
        // 1.2.3\n", create must print "korvane create 1.2.3\n".
        EXPECT_EQ(version.output, "korvane " + command + top.output.substr(7)) << command;

        const ProgramResult help = Korvane({command, "-h"});
        EXPECT_EQ(help.exitStatus, 0) << command;
        // The usage lines end at the first blank line; the options block must stay out of this
        // text, or each option would be found in its own description.
        const std::string usage = help.output.substr(0, help.output.find("\n\n"));
        ASSERT_EQ(usage.rfind("usage: korvane " + command, 0), 0u) << help.output;
        // The usage lines show every option the options block lists.
        std::istringstream lines(help.output);
        unsigned options = 0;
        for (std::string line; std::getline(lines, line);) {
            std::smatch tag;
            if (std::regex_search(line, tag, optionTag)) {
                ++options;
                const std::string name = tag[1];
                // "  -q, --quiet" has a dash at 2 and a letter at 3, giving "-q"; "  --size" has
                // dashes at both and gives an empty string.
                const std::string shortName = line[2] == '-' && line[3] != '-' ? line.substr(2, 2) : "";
                // The characters required on both sides stop a longer option from standing in for
                // a shorter one: "--passphrase-env" does not show "--passphrase". An option may
                // instead appear by its short form, but only alone in brackets, as "[-q]".
                const bool shown = std::regex_search(usage, std::regex("[[(| ]" + name + "(?:[\\] )\n]|$)")) ||
                                   (!shortName.empty() && usage.find("[" + shortName + "]") != std::string::npos);
                EXPECT_TRUE(shown) << command << " usage lacks " << name << ":\n" << usage;
            }
        }
        EXPECT_GE(options, 2u) << command << " lists no options:\n" << help.output;
    }
}

TEST_F(CommandLineTest, HelpListsOnlyTheExitStatusesTheCommandGives)
{
    // The statuses are in the order in which the help must give them, since the vectors are
    // compared element by element.
    const struct {
        const char* command;
        std::vector<int> listed;
    } cases[] = {
        {"cipher", {0, 1, 2}},    {"create", {0, 1, 2, 3, 7}},         {"info", {0, 1, 2, 3, 4, 7}},
        {"umount", {0, 1, 2, 3}}, {"serve", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        const std::string help = Korvane({c.command, "--help"}).output;
        const size_t at = help.find("Exit status:");
        ASSERT_NE(at, std::string::npos) << c.command;
        std::string block = help.substr(at);
        // The text may wrap between a separator and its number, or right after the number; with
        // line breaks turned into spaces the pattern below still matches there.
        std::replace(block.begin(), block.end(), '\n', ' ');
        std::vector<int> listed;
        // A status is one digit after ": " or "; " and before a space. "Exit status: 0 done; 2
        // refused" gives 0 and 2, while digits elsewhere in the sentences are left alone.
        const std::regex status("[:;] ([0-9]) ");
        for (auto match = std::sregex_iterator(block.begin(), block.end(), status); match != std::sregex_iterator();
             ++match) {
            listed.push_back(std::stoi((*match)[1]));
        }
        EXPECT_EQ(listed, c.listed) << c.command << ": " << block;
    }
}

TEST_F(CommandLineTest, LongWorkReportsEachTenthOffATerminalAndNothingWhenQuiet)
{
    // The lowest costs keep key derivation short, so that the time goes into filling the disk, the
    // work whose progress is tested.
    const std::vector<std::string> cheap = {"--kdf-time",        "1", "--kdf-memory",     "64K",
                                            "--kdf-parallelism", "1", "--passphrase-env", PassphraseVariable};
    std::vector<std::string> create = {"create", PathOf("big.img"), "--size", "40M"};
    create.insert(create.end(), cheap.begin(), cheap.end());
    const ProgramResult filled = Korvane(create);
    ASSERT_EQ(filled.exitStatus, 0) << filled.messages;
    std::istringstream lines(filled.messages);
    unsigned tenths = 0;
    // The counter moves with the lines read: the first must show "10%)", the second "20%)" and the
    // tenth "100%)". A skipped or repeated tenth therefore fails at its own line, and the total is
    // checked after the loop.
    for (std::string line; std::getline(lines, line); ++tenths) {
        EXPECT_EQ(line.rfind("filling " + PathOf("big.img") + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(std::to_string((tenths + 1) * 10) + "%)"), std::string::npos) << line;
        EXPECT_NE(line.find("/s"), std::string::npos) << line;
    }
    EXPECT_EQ(tenths, 10u) << filled.messages;

    const ProgramResult quiet = Korvane(
        {"export", PathOf("big.img"), PathOf("big.raw"), "-q", "--passphrase-env", PassphraseVariable});
    EXPECT_EQ(quiet.exitStatus, 0);
    // Joining the two streams checks with one comparison that both are empty.
    EXPECT_EQ(quiet.messages + quiet.output, "");
    // 40 << 20 is 41943040 bytes, the disk alone: the exported file carries no container header.
    EXPECT_EQ(std::filesystem::file_size(PathOf("big.raw")), 40u << 20);
}

TEST_F(CommandLineTest, InfoJsonGivesStableFieldsWithSizesInBytes)
{
    // Built by the fixture, because Make gives a format 2 container, whose fields differ. 3 << 20
    // is the 3145728 expected below.
    MakeFormatOne("disk.img", 3 << 20, "sm4");
    const ProgramResult checked = Korvane(
        {"info", PathOf("disk.img"), "--json", "--passphrase-env", PassphraseVariable});
    ASSERT_EQ(checked.exitStatus, 0) << checked.messages;
    // The whole map is compared, so a field added, renamed or dropped by the command fails here as
    // well as a changed value. The memory cost is kept in KiB and shown in bytes, so it is widened
    // to 64 bits and shifted by 10.
    const std::map<std::string, std::string> expected = {
        {"container", "\"" + PathOf("disk.img") + "\""},
        {"format_version", "1"},
        {"disk_size", "3145728"},
        {"cipher", "\"sm4\""},
        {"cipher_type", "4"},
        {"key_length", "16"},
        {"header_offset", "0"},
        {"data_offset", "4096"},
        {"header_copy", "\"first\""},
        {"key_from", "\"passphrase\""},
        {"kdf.algorithm", "\"argon2id\""},
        {"kdf.passes", std::to_string(TestCost.time)},
        {"kdf.memory", std::to_string(uint64_t(TestCost.memoryKiB) << 10)},
        {"kdf.lanes", std::to_string(TestCost.parallelism)},
        {"slots", "null"},
        {"secret_checked", "true"},
    };
    EXPECT_EQ(JsonFields(checked.output), expected);

    // Format 2 lists its slots instead.
    Make("slots.img", 64 << 10);
    // The maps from here on are not const because operator[] needs to insert; a missing field
    // reads as an empty string and fails its comparison.
    std::map<std::string, std::string> slotted = JsonFields(Korvane({"info", "--json", PathOf("slots.img")}).output);
    EXPECT_EQ(slotted["format_version"], "2");
    EXPECT_EQ(slotted["key_from"], "\"slots\"");
    EXPECT_EQ(slotted["kdf"], "null");
    EXPECT_EQ(slotted["header_copy"], "\"first\"");
    // The slots are a list, which the flattening leaves as one JSON text, so the start of slot 0
    // is looked for as Python writes it, with a space after each colon and comma.
    EXPECT_NE(slotted["slots"].find("{\"slot\": 0, \"key_from\": \"passphrase\", \"kdf\": {\"algorithm\": "
                                    "\"argon2id\", \"passes\": " +
                                    std::to_string(TestCost.time)),
              std::string::npos)
        << slotted["slots"];

    Make("plain.img", 64 << 10, "none");
    std::map<std::string, std::string> plain = JsonFields(Korvane({"info", "--json", PathOf("plain.img")}).output);
    // With nothing derived, "kdf" is a plain null and so a field by its own name, not a group of
    // "kdf.*" fields.
    EXPECT_EQ(plain["kdf"], "null");
    EXPECT_EQ(plain["key_from"], "\"none\"");
    EXPECT_EQ(plain["secret_checked"], "false");

    // A wrong secret prints no document at all, only the error.
    ::setenv("KORVANE_TEST_WRONG", "not it", 1);
    // Uses disk.img, whose header holds a check value for its key, so a wrong passphrase can be
    // told from the right one.
    const ProgramResult wrong = Korvane(
        {"info", PathOf("disk.img"), "--json", "--passphrase-env", "KORVANE_TEST_WRONG"});
    ::unsetenv("KORVANE_TEST_WRONG");
    EXPECT_EQ(wrong.exitStatus, ExitWrongKey);
    EXPECT_EQ(wrong.output, "");
}

// The figures depend on the machine; what is checked is that each cipher
// ran and the key derivation took the costs create chooses.
TEST_F(CommandLineTest, BenchmarkMeasuresEveryCipherAndTheKeyDerivation)
{
    const ProgramResult run = Korvane({"benchmark", "--json"});
    ASSERT_EQ(run.exitStatus, 0) << run.messages;
    std::map<std::string, std::string> fields = JsonFields(run.output);
    for (const char* cipher : {"aes256", "aes192", "aes128", "sm4", "stream"}) {
        // "ciphers" is a list and arrives as one text, so each entry is found by its name field.
        EXPECT_NE(fields["ciphers"].find(std::string("\"cipher\": \"") + cipher + "\""), std::string::npos)
            << fields["ciphers"];
    }
    // A rate that begins with 0.0 means that nothing measurable was done. The space after the
    // colon keeps 10.0 from matching.
    EXPECT_EQ(fields["ciphers"].find("\"encryption_mib_per_s\": 0.0"), std::string::npos) << fields["ciphers"];
    EXPECT_EQ(fields["kdf.algorithm"], "\"argon2id\"");
    EXPECT_EQ(fields["kdf.lanes"], "4");
    // stoll throws on the empty string of a missing field, which gtest also reports as a failure.
    EXPECT_GE(std::stoll(fields["kdf.passes"]), 1);
    // Memory is given in bytes: 64 << 20 is 67108864, or 64 MiB.
    EXPECT_GE(std::stoll(fields["kdf.memory"]), 64ll << 20);
    EXPECT_GT(std::stoll(fields["kdf.milliseconds"]), 0);
}

} // namespace
} // namespace test
