// The table rows: the customary extensions and well-known file names of each language, format or tool.
#include "workspace/search/file_types.h"

namespace vek::workspace::search {

namespace {

// Turns a type name into a test on file names. Selection goes through the table, splits the globs
// of each chosen row and puts each glob into one of three stores by its shape: whole names and
// extensions go into hash sets, the rest are compiled. Matching asks the stores in turn, and one
// hit is enough. The sets keep a filter for all rows cheap, since the number of lookups depends on
// the dots in the file name and not on the number of extensions.
constexpr std::string_view kAllTypes = "all";

// Covers the characters that make the glob parser leave plain text, the backslash included. A
// comma or "!" is missing on purpose of the syntax: they are special only inside braces or
// brackets, whose opening characters are listed.
bool has_glob_meta(std::string_view s) { return s.find_first_of("*?[]{}\\") != std::string_view::npos; }

// Puts one glob into the cheapest store that gives the same answer: "BUILD" goes to names,
// "*.ascx.cs" to exts as ".ascx.cs", and "*.[chH]" to globs. The stores are only added to, so
// calls for several rows build up one filter.
void add_glob(std::string_view g, std::unordered_set<std::string>& names, std::unordered_set<std::string>& exts,
              std::vector<Glob>& globs) {
    // A leading dot does not make an extension: ".bashrc" is a whole name here, and "my.bashrc" is
    // covered by the separate "*.bashrc" entry.
    if (!has_glob_meta(g)) {
        names.emplace(g);
        return;
    }
    // Only the part after "*." has to be plain: "*.min.js" passes with both its dots, while
    // "*.[ch]pp" fails on the bracket.
    if (g.substr(0, 2) == "*." && !has_glob_meta(g.substr(2))) {
        // Drops the "*" but keeps the dot, the form in which matches() cuts endings from a file
        // name.
        exts.emplace(g.substr(1));
        return;
    }
    // A glob that does not compile adds nothing, so the globs of a new row must follow the
    // parser's rules, such as no braces within braces.
    if (auto compiled = Glob::compile(g, GlobOptions{.literal_separator = true})) globs.push_back(std::move(*compiled));
}

}  // namespace

// The local static is built once, at the first call, even when several threads arrive together.
// The rows hold views into string literals, which live as long as the program.
const std::vector<FileType>& file_type_table() {
    // Globs may repeat across rows, as "*.cs" does in "cs" and "csharp". A row's name must not
    // equal another row's second name, or select() would merge the two.
    static const std::vector<FileType> table = {
    {"ada", "", "*.adb *.ads"},
    {"agda", "", "*.agda *.lagda"},
    {"aidl", "", "*.aidl"},
    {"alire", "", "alire.toml"},
    {"amake", "", "*.bp *.mk"},
    {"asciidoc", "", "*.adoc *.asc *.asciidoc"},
    {"asm", "", "*.S *.asm *.s"},
    {"asp", "", "*.ascx *.ascx.cs *.ascx.vb *.aspx *.aspx.cs *.aspx.vb"},
    {"ats", "", "*.ats *.dats *.hats *.sats"},
    {"avro", "", "*.avdl *.avpr *.avsc"},
    {"awk", "", "*.awk"},
    {"bat", "batch", "*.bat"},
    {"bazel", "", "*.BUILD *.bazel *.bazelrc *.bzl BUILD WORKSPACE"},
    {"bitbake", "", "*.bb *.bbappend *.bbclass *.conf *.inc"},
    {"boxlang", "", "*.bx *.bxm *.bxs"},
    {"brotli", "", "*.br"},
    {"buildstream", "", "*.bst"},
    {"bzip2", "", "*.bz2 *.tbz2"},
    {"c", "", "*.[chH] *.[chH].in *.cats"},
    {"cabal", "", "*.cabal"},
    {"candid", "", "*.did"},
    {"carp", "", "*.carp"},
    {"cbor", "", "*.cbor"},
    {"ceylon", "", "*.ceylon"},
    {"cfml", "", "*.cfc *.cfm"},
    {"clojure", "", "*.clj *.cljc *.cljs *.cljx"},
    {"cmake", "", "*.cmake CMakeLists.txt"},
    {"cmd", "", "*.bat *.cmd"},
    {"cml", "", "*.cml"},
    {"coffeescript", "", "*.coffee"},
    {"config", "", "*.cfg *.conf *.config *.ini"},
    {"container", "", "*Containerfile* *Dockerfile*"},
    {"coq", "", "*.v"},
    {"cpp", "", "*.[ChH] *.cc *.[ch]pp *.[ch]xx *.hh *.inl *.[ChH].in *.cc.in *.[ch]pp.in *.[ch]xx.in *.hh.in"},
    {"creole", "", "*.creole"},
    {"crystal", "", "*.cr Projectfile"},
    {"cs", "", "*.cs"},
    {"csharp", "", "*.cs"},
    {"cshtml", "", "*.cshtml"},
    {"csproj", "", "*.csproj"},
    {"css", "", "*.css *.scss"},
    {"csv", "", "*.csv"},
    {"cuda", "", "*.cu *.cuh"},
    {"cython", "", "*.pxd *.pxi *.pyx"},
    {"d", "", "*.d"},
    {"dart", "", "*.dart"},
    {"devicetree", "", "*.dts *.dtsi"},
    {"dhall", "", "*.dhall"},
    {"diff", "", "*.diff *.patch"},
    {"dita", "", "*.dita *.ditamap *.ditaval"},
    {"docker", "", "*Dockerfile*"},
    {"dockercompose", "", "docker-compose.yml docker-compose.yaml compose.yml compose.yaml docker-compose.*.yml docker-compose.*.yaml compose.*.yml compose.*.yaml"},
    {"dts", "", "*.dts *.dtsi"},
    {"dvc", "", "*.dvc Dvcfile"},
    {"ebuild", "", "*.ebuild"},
    {"edn", "", "*.edn"},
    {"elisp", "", "*.el"},
    {"elixir", "", "*.eex *.ex *.exs"},
    {"elm", "", "*.elm"},
    {"erb", "", "*.erb"},
    {"erlang", "", "*.erl *.hrl"},
    {"fennel", "", "*.fnl"},
    {"fidl", "", "*.fidl"},
    {"fish", "", "*.fish"},
    {"flatbuffers", "", "*.fbs"},
    {"fortran", "", "*.F *.F77 *.F90 *.F95 *.f *.f77 *.f90 *.f95 *.pfo"},
    {"fsharp", "", "*.fs *.fsi *.fsx"},
    {"fut", "", ".fut"},
    {"gap", "", "*.g *.gap *.gd *.gi *.tst"},
    {"gdscript", "", "*.gd"},
    {"gleam", "", "*.gleam"},
    {"gn", "", "*.gn *.gni"},
    {"go", "", "*.go"},
    {"gprbuild", "", "*.gpr"},
    {"gradle", "", "*.gradle"},
    {"graphql", "", "*.graphql *.graphqls"},
    {"groovy", "", "*.gradle *.groovy"},
    {"gzip", "", "*.gz *.tgz"},
    {"h", "", "*.h *.hpp"},
    {"haml", "", "*.haml"},
    {"hare", "", "*.ha"},
    {"haskell", "", "*.c2hs *.cpphs *.hs *.hsc *.lhs"},
    {"hbs", "", "*.hbs"},
    {"hs", "", "*.hs *.lhs"},
    {"html", "", "*.ejs *.htm *.html"},
    {"hurl", "", "*.hurl"},
    {"hy", "", "*.hy"},
    {"idris", "", "*.idr *.lidr"},
    {"janet", "", "*.janet"},
    {"java", "", "*.java *.jsp *.jspx *.properties"},
    {"jinja", "", "*.j2 *.jinja *.jinja2"},
    {"jl", "", "*.jl"},
    {"js", "", "*.js *.jsx *.vue *.cjs *.mjs"},
    {"json", "", "*.json composer.lock *.sarif"},
    {"jsonl", "", "*.jsonl"},
    {"julia", "", "*.jl"},
    {"jupyter", "", "*.ipynb *.jpynb"},
    {"k", "", "*.k"},
    {"kconfig", "", "Kconfig Kconfig.*"},
    {"kotlin", "", "*.kt *.kts"},
    {"lean", "", "*.lean"},
    {"less", "", "*.less"},
    {"license", "", "*[.-]LICEN[CS]E* AGPL-*[0-9]* APACHE-*[0-9]* BSD-*[0-9]* CC-BY-* COPYING COPYING[.-]* COPYRIGHT COPYRIGHT[.-]* EULA EULA[.-]* GFDL-*[0-9]* GNU-*[0-9]* GPL-*[0-9]* LGPL-*[0-9]* LICEN[CS]E LICEN[CS]E[.-]* MIT-*[0-9]* MPL-*[0-9]* NOTICE NOTICE[.-]* OFL-*[0-9]* PATENTS PATENTS[.-]* UNLICEN[CS]E UNLICEN[CS]E[.-]* agpl[.-]* gpl[.-]* lgpl[.-]* licen[cs]e licen[cs]e.*"},
    {"lilypond", "", "*.ly *.ily"},
    {"lisp", "", "*.el *.jl *.lisp *.lsp *.sc *.scm"},
    {"llvm", "", "*.ll"},
    {"lock", "", "*.lock package-lock.json"},
    {"log", "", "*.log"},
    {"lua", "", "*.lua"},
    {"lz4", "", "*.lz4"},
    {"lzma", "", "*.lzma"},
    {"m4", "", "*.ac *.m4"},
    {"make", "", "*.mak *.mk [Gg][Nn][Uu]makefile [Gg][Nn][Uu]makefile.am [Gg][Nn][Uu]makefile.in [Mm]akefile [Mm]akefile.am [Mm]akefile.in"},
    {"mako", "", "*.mako *.mao"},
    {"man", "", "*.[0-9][cEFMmpSx] *.[0-9lnpx]"},
    {"markdown", "md", "*.markdown *.md *.mdown *.mdwn *.mkd *.mkdn *.mdx"},
    {"matlab", "", "*.m"},
    {"meson", "", "meson.build meson_options.txt"},
    {"minified", "", "*.min.css *.min.html *.min.js"},
    {"mint", "", "*.mint"},
    {"mk", "", "mkfile"},
    {"ml", "", "*.ml"},
    {"mojo", "", "*.mojo *.🔥"},
    {"motoko", "", "*.mo"},
    {"msbuild", "", "*.csproj *.fsproj *.proj *.props *.targets *.vcxproj"},
    {"nim", "", "*.nim *.nimble *.nimf *.nims"},
    {"nix", "", "*.nix"},
    {"objc", "", "*.h *.m"},
    {"objcpp", "", "*.h *.mm"},
    {"ocaml", "", "*.ml *.mli *.mll *.mly"},
    {"org", "", "*.org *.org_archive"},
    {"pants", "", "BUILD"},
    {"pascal", "", "*.dpr *.inc *.lpr *.pas *.pp"},
    {"pdf", "", "*.pdf"},
    {"perl", "", "*.PL *.perl *.pl *.plh *.plx *.pm *.t"},
    {"php", "", "*.php *.php3 *.php4 *.php5 *.phtml"},
    {"pkgbuild", "", "PKGBUILD"},
    {"po", "", "*.po"},
    {"pod", "", "*.pod"},
    {"postscript", "", "*.eps *.ps"},
    {"prolog", "", "*.pl *.pro *.prolog *.P"},
    {"proto", "protobuf", "*.proto"},
    {"ps", "", "*.cdxml *.ps1 *.ps1xml *.psd1 *.psm1"},
    {"puppet", "", "*.erb *.pp *.rb"},
    {"purs", "", "*.purs"},
    {"py", "python", "*.py *.pyi"},
    {"qmake", "", "*.prf *.pri *.pro"},
    {"qml", "", "*.qml"},
    {"qrc", "", "*.qrc"},
    {"qui", "", "*.ui"},
    {"r", "", "*.R *.Rmd *.Rnw *.r"},
    {"racket", "", "*.rkt"},
    {"raku", "", "*.raku *.rakumod *.rakudoc *.rakutest *.p6 *.pl6 *.pm6"},
    {"rdoc", "", "*.rdoc"},
    {"readme", "", "README* *README"},
    {"reasonml", "", "*.re *.rei"},
    {"red", "", "*.r *.red *.reds"},
    {"rescript", "", "*.res *.resi"},
    {"robot", "", "*.robot"},
    {"rocq", "", "*.v"},
    {"rst", "", "*.rst"},
    {"ruby", "", "*.gemspec *.rb *.rbw .irbrc Gemfile Rakefile config.ru"},
    {"rust", "", "*.rs"},
    {"sass", "", "*.sass *.scss"},
    {"scala", "", "*.sbt *.scala"},
    {"scdoc", "", "*.scd *.scdoc"},
    {"seed7", "", "*.sd7 *.s7i"},
    {"sh", "", "*.bash *.bashrc *.csh *.cshrc *.ksh *.kshrc *.sh *.tcsh *.zsh .bash_login .bash_logout .bash_profile .bashrc .cshrc .kshrc .login .logout .profile .tcshrc .zlogin .zlogout .zprofile .zshenv .zshrc bash_login bash_logout bash_profile bashrc profile zlogin zlogout zprofile zshenv zshrc"},
    {"slim", "", "*.skim *.slim *.slime"},
    {"smarty", "", "*.tpl"},
    {"sml", "", "*.sig *.sml"},
    {"solidity", "", "*.sol"},
    {"soy", "", "*.soy"},
    {"spark", "", "*.spark"},
    {"spec", "", "*.spec"},
    {"sql", "", "*.psql *.sql"},
    {"ssa", "", "*.ssa"},
    {"stylus", "", "*.styl"},
    {"sv", "", "*.h *.sv *.svh *.v *.vg"},
    {"svelte", "", "*.svelte"},
    {"svg", "", "*.svg"},
    {"swift", "", "*.swift"},
    {"swig", "", "*.def *.i"},
    {"systemd", "", "*.automount *.conf *.device *.link *.mount *.path *.scope *.service *.slice *.socket *.swap *.target *.timer"},
    {"taskpaper", "", "*.taskpaper"},
    {"tcl", "", "*.tcl"},
    {"tex", "", "*.bib *.cls *.dtx *.ins *.ltx *.sty *.tex"},
    {"texinfo", "", "*.texi"},
    {"textile", "", "*.textile"},
    {"tf", "", "*.tf"},
    {"thrift", "", "*.thrift"},
    {"toml", "", "*.toml Cargo.lock"},
    {"ts", "typescript", "*.ts *.tsx *.cts *.mts"},
    {"twig", "", "*.twig"},
    {"txt", "", "*.txt"},
    {"typoscript", "", "*.ts *.typoscript"},
    {"typst", "", "*.typ"},
    {"usd", "", "*.usd *.usda *.usdc"},
    {"v", "", "*.v *.vsh"},
    {"vala", "", "*.vala"},
    {"vb", "", "*.vb"},
    {"vcl", "", "*.vcl"},
    {"verilog", "", "*.sv *.svh *.v *.vh"},
    {"vhdl", "", "*.vhd *.vhdl"},
    {"vim", "", "*.vim"},
    {"vimscript", "", "*.vim"},
    {"vue", "", "*.vue"},
    {"webidl", "", "*.idl *.webidl *.widl"},
    {"wgsl", "", "*.wgsl"},
    {"wiki", "", "*.mediawiki *.wiki"},
    {"xml", "", "*.dtd *.rng *.sch *.xhtml *.xjb *.xml *.xml.dist *.xsd *.xsl *.xslt"},
    {"xz", "", "*.txz *.xz"},
    {"yacc", "", "*.y"},
    {"yaml", "", "*.yaml *.yml"},
    {"yang", "", "*.yang"},
    {"z", "", "*.Z"},
    {"zig", "", "*.zig"},
    {"zsh", "", "*.zsh .zlogin .zlogout .zprofile .zshenv .zshrc zlogin zlogout zprofile zshenv zshrc"},
    {"zstd", "", "*.zst *.zstd"},
    };
    return table;
}

// Names are compared exactly: "rust" is known, "Rust" is not. The scan goes on after a hit because
// "all" needs each row. The sets fold repeated entries, while globs_ may hold the same glob twice,
// as with "*Dockerfile*" from "container" and "docker".
Result<FileTypeFilter> FileTypeFilter::select(std::string_view name) {
    FileTypeFilter f;
    bool found = false;
    for (const auto& t : file_type_table()) {
        // Without the check for an empty second name, an empty request would equal the "" of the
        // rows that have none and select them all; with it, the request ends in the error below.
        if (name != kAllTypes && name != t.name && (t.alias.empty() || name != t.alias)) continue;
        found = true;
        std::string_view rest = t.globs;
        while (!rest.empty()) {
            // For "*.cmake CMakeLists.txt" the first blank is at 7, so "*.cmake" is added and rest
            // becomes "CMakeLists.txt". There find gives npos, substr takes all that remains and
            // rest is emptied, which ends the loop. Keep single blanks in the table: two in a row
            // would add an empty name.
            auto sp = rest.find(' ');
            add_glob(rest.substr(0, sp), f.names_, f.extensions_, f.globs_);
            rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
        }
    }
    if (!found) return bare_error("unrecognized file type: " + std::string(name));
    return f;
}

// Expects the last path component, not a path, because the name set compares the whole string.
// Case counts in all three tests, so "A.RS" does not pass the "rust" filter.
bool FileTypeFilter::matches(std::string_view file_name) const {
    // Each lookup builds a std::string; the empty check spares that for types without whole names.
    if (!names_.empty() && names_.count(std::string(file_name))) return true;
    // "*.<ext>" matches any name that ends with ".<ext>", so try every dot.
    for (auto dot = file_name.find('.'); dot != std::string_view::npos; dot = file_name.find('.', dot + 1))
        if (extensions_.count(std::string(file_name.substr(dot)))) return true;
    // Comes last because a glob here may cost a regular expression run.
    for (const auto& g : globs_)
        if (g.matches(file_name)) return true;
    return false;
}

}  // namespace vek::workspace::search
