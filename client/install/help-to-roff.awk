# One subcommand's --help text on standard input, its manual page in roff
# on standard output. Variables: name (the subcommand), summary (its line in
# korvane --help).
#
# The help texts share one layout: usage lines up to the first blank line,
# then blocks separated by blank lines. A block whose lines are indented by
# two spaces lists options, each "  TAG  description" with the description
# going on in deeper indented lines; a block that starts with "Exit status:"
# gives the exit statuses; any other block is a paragraph.

function escape(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/) {
        text = "\\&" text
    }
    return text
}

# Option names bold, placeholders italic, parenthesised remarks as they are.
function tag(text,    words, count, i, out, word) {
    count = split(text, words, " ")
    out = ""
    for (i = 1; i <= count; i++) {
        word = escape(words[i])
        if (words[i] ~ /^-/) {
            word = "\\fB" word "\\fR"
        } else if (words[i] !~ /^\(/ && out !~ /\($/ && words[i] ~ /[A-Z]/) {
            word = "\\fI" word "\\fR"
        }
        out = out (i > 1 ? " " : "") word
    }
    return out
}

function section(title) {
    if (!(title in shown)) {
        printf ".SH %s\n", title
        shown[title] = 1
    } else if (title != "OPTIONS") {
        print ".PP"
    }
}

BEGIN {
    upper = toupper(name)
    printf ".TH KORVANE-%s 1 \"\" korvane \"User Commands\"\n", upper
    print ".nh"
    printf ".SH NAME\nkorvane\\-%s \\- %s\n", escape(name), escape(summary)
    print ".SH SYNOPSIS\n.nf"
    state = "usage"
}

state == "usage" {
    if ($0 == "") {
        print ".fi"
        state = "between"
        next
    }
    sub(/^usage: /, "")
    sub(/^       /, "")
    print escape($0)
    next
}

$0 == "" {
    state = "between"
    next
}

state == "between" {
    if (/^Exit status: /) {
        section("EXIT STATUS")
        sub(/^Exit status: /, "")
        state = "text"
    } else if (/^  [^ ]/) {
        section("OPTIONS")
        state = "options"
    } else {
        section("DESCRIPTION")
        state = "text"
    }
}

state == "options" && /^  [^ ]/ {
    line = substr($0, 3)
    gap = match(line, /   */)
    print ".TP"
    if (gap > 0) {
        print tag(substr(line, 1, gap - 1))
        print escape(substr(line, gap + RLENGTH))
    } else {
        print escape(line)
    }
    next
}

{
    sub(/^ +/, "")
    print escape($0)
}

END {
    if (state == "usage") {
        print ".fi"
    }
    print ".SH SEE ALSO\n.BR korvane (1)"
}
