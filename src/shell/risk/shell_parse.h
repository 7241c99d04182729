// One reading of a shell command line: the simple commands it runs, wherever they stand
// (lists, pipelines, groups, subshells, if/while/for/case bodies, function bodies, command
// and process substitutions), each with its words split into literal and expanded parts, its
// assignments and its redirections. The risk classifier judges these and nothing else, so
// the parse errs on the side of "not understood": syntax it cannot follow is flagged, never
// guessed. Linear in the text; nothing runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek::shell {
// The older word reader (shell_syntax.h) has a ShellWord of its own until the classifier moves
// to this parse; the inline namespace keeps the two types, and the library code made for each,
// apart at link time without changing a name in the code that uses them.
inline namespace parsed {

// One piece of a word, as the shell will expand it.
struct WordPart {
    enum class Kind : std::uint8_t {
        Literal,     // text the shell takes as it stands (quotes and backslashes removed)
        Param,       // $NAME or ${NAME}: `text` is NAME; special parameters ($@ $1 $? …) too
        ParamOp,     // ${…} with an operator (${X:-y}, ${#X}, ${X/a/b}, ${!X} …): `text` is the inside;
                     // the commands of a $( ) or back quote inside it are at `sub`, `sub_count`.
                     // zsh's $=X, $^X and $+X too (`text` "=X" …): bash reads them as text
        CommandSub,  // $(…) or `…`: `sub` is the first of its commands in ParsedLine::commands
        ProcessSub,  // <(…) or >(…): as CommandSub; the word becomes a /dev/fd path
        Arith,       // $((…)) or $[…]: `text` is the inside (subscripts in it can run code); a
                     // $( ) or back quote inside it is listed as for ParamOp
        Tilde,       // a leading unquoted ~ or ~user: `text` is the user name (empty for ~)
    };
    Kind kind = Kind::Literal;
    std::string text;
    bool quoted = false;     // inside quotes or escaped (Literal), or inside double quotes (expansions)
    bool glob = false;       // Literal only: holds an unquoted * ? or [ (pathname expansion)
    bool brace = false;      // Literal only: holds an unquoted brace expansion ({a,b} or {1..3})
    std::uint32_t sub = 0;   // CommandSub / ProcessSub (ParamOp, Arith): index of its first command
    std::uint32_t sub_count = 0;  // how many commands it holds (consecutive, nested ones included)
};

struct ShellWord {
    std::vector<WordPart> parts;
    // The word as the shell would see it when every part is literal; expansions appear as
    // they were written ("$HOME", "${X:-y}", "$(…)"), so the text is readable in messages.
    std::string text;
    bool literal = true;    // every part is a Literal without glob or brace: `text` is exact
    bool quoted = false;    // some part was quoted or escaped
    std::uint32_t begin = 0, end = 0;  // byte range in the parsed text
};

struct Redirection {
    enum class Op : std::uint8_t {
        Out,         // >  (and >| )
        Append,      // >>
        OutErr,      // &> and >& word
        AppendErr,   // &>>
        In,          // <
        InOut,       // <>
        DupOut,      // >&N, >&-
        DupIn,       // <&N, <&-
        HereDoc,     // << and <<- : `target` is the delimiter; the body is `here_body`
        HereString,  // <<<
    };
    Op op = Op::Out;
    int fd = -1;              // the explicit descriptor before the operator, -1 when none ({var} forms: -2)
    ShellWord target;         // file, descriptor text, delimiter, or here-string word
    std::string here_body;    // HereDoc: the body as written
    bool here_expands = false;  // HereDoc with an unquoted delimiter: the body is expanded ($, `)
    // HereDoc that expands: the body as literal text and expansions (as in double quotes). The
    // body is read after the line's newline, so the commands of its substitutions come after
    // the commands written before that newline.
    std::vector<WordPart> here_parts;
};

struct SimpleCommand {
    std::vector<ShellWord> assignments;  // NAME=value / NAME+=value / NAME[i]=value before the program
    std::vector<ShellWord> words;        // the program and its arguments; empty for assignment-only commands
    std::vector<Redirection> redirections;
    std::uint32_t scope = 0;   // the subshell it runs in: 0 for the line itself; a new id per ( ), $( ),
                               // pipeline element of a longer pipeline, background job or process substitution
    std::uint32_t depth = 0;   // nesting of substitutions around it (0 at the line's own level)
    bool background = false;   // ended by a lone '&'
    bool piped_in = false;     // its standard input is the previous pipeline element
    bool piped_out = false;    // its standard output goes to the next pipeline element
    bool in_function = false;  // part of a function body (runs only when the function is called)
    // Holds no words, only the redirections written after a compound command (`{ …; } >f`,
    // `done <f`, `) 2>&1`): they apply to every command of that compound, listed just before.
    bool compound_redirections = false;
    // Compound-command heads are not commands; their words that expand are: the words of
    // `for x in words`, a `case` word, the inside of [[ ]] and (( )) appear as commands
    // named "for", "case", "[[" and "((" with those words as arguments. Case patterns that
    // expand ($x, $(…)) follow the case word: ["case", W, pattern…]; plain ones are left out.
};

struct ParsedLine {
    std::vector<SimpleCommand> commands;  // in the order they appear in the text (a substitution's
                                          // commands come right after the command holding it… see
                                          // WordPart::sub for the exact place)
    std::vector<std::string> functions;   // names of functions the line defines
    bool understood = true;  // false: syntax this parse does not follow or a budget ran out;
                             // `problem` says which. The commands found so far are still listed.
    std::string problem;
};

// Texts longer than this are not read past it: the line is then not understood.
inline constexpr std::size_t kMaxParsedLine = 64 * 1024;
// Nesting of substitutions, groups and compound commands followed.
inline constexpr std::uint32_t kMaxParseDepth = 64;

ParsedLine parse_shell_line(std::string_view text);

}  // namespace parsed
}  // namespace vek::shell
