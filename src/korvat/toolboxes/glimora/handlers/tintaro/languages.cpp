// The language profiles and the extension map of the code highlighter. Word lists are kept as one
// space-separated text each and split when the table is built.
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

namespace korvat::toolboxes::glimora::handlers::tintaro {

namespace {

// Turns constant text into two lookup tables that are read-only once built: language key to
// colouring profile, and file extension to language key. A caller can go from an extension through
// language_for_extension to a key, and with that key through find_language to a profile. An
// unlisted extension gives an empty key, and an empty key finds no profile, so a miss passes along
// the chain without an exception. Each table is filled by its own accessor at the first call, so
// no set-up call has to come first. The two tables are joined only by the spelling of the keys,
// which has to be identical in both.
const char python_keywords[] =
    "False None True and as assert async await break class continue def del elif else except finally for from global "
    "if import in is lambda nonlocal not or pass raise return try while with yield";
// In every list that spans several lines, each literal but the last ends with a space. The
// compiler joins adjacent literals with nothing between them, so without that space "enumerate
// eval " and "filter float" would give the single word "evalfilter" and lose both.
const char python_builtins[] =
    "abs all any bin bool bytearray bytes callable chr classmethod compile complex dict dir divmod enumerate eval "
    "filter float format frozenset getattr globals hasattr hash help hex id input int isinstance issubclass iter len "
    "list locals map max memoryview min next object oct open ord pow print property range repr reversed round set "
    "setattr slice sorted staticmethod str sum super tuple type vars zip __import__";
const char c_keywords[] =
    "auto break case char const continue default do double else enum extern float for goto if inline int long register "
    "restrict return short signed sizeof static struct switch typedef union unsigned void volatile while";
const char c_builtins[] =
    "printf scanf malloc calloc realloc free exit NULL size_t uint8_t uint16_t uint32_t int8_t int16_t int32_t";
// Repeats the C words it shares instead of referring to c_keywords, so a word added there for both
// languages has to be added here as well.
const char cpp_keywords[] =
    "alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class compl "
    "concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype default "
    "delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline int long "
    "mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register "
    "reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template this "
    "thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor "
    "xor_eq";
const char cpp_builtins[] =
    "std vector string map set unordered_map shared_ptr unique_ptr cout cin endl size_t uint8_t uint16_t uint32_t";
// The literals true, false and null stand among the keywords, so they take the keyword format
// rather than the builtin one.
const char java_keywords[] =
    "abstract assert boolean break byte case catch char class const continue default do double else enum extends final "
    "finally float for goto if implements import instanceof int interface long native new package private protected "
    "public return short static strictfp super switch synchronized this throw throws transient try void volatile while "
    "true false null";
const char java_builtins[] = "String Integer Long Double Float Boolean Object System ArrayList HashMap List Set Map";
// Also serves TypeScript, since build_ext_lang maps .ts and .tsx to "javascript".
const char javascript_keywords[] =
    "async await break case catch class const continue debugger default delete do else export extends finally for "
    "function if import in instanceof let new of return static super switch this throw try typeof var void while with "
    "yield true false null undefined";
const char javascript_builtins[] = "console document window JSON Math Promise Object Array String Number Boolean "
                                   "Symbol Set Map WeakSet WeakMap Date RegExp Error";
const char matlab_keywords[] = "break case catch classdef continue else elseif end for function global if otherwise "
                               "parfor persistent return spmd switch try while";
const char matlab_builtins[] =
    "abs addpath all angle any assert bool break ceil cell char class clc clear close colormap complex conv cumsum "
    "disp double eig error exp eye false figure find fix floor fminsearch fplot full fun function gcd grid hold i imag "
    "inf input int16 int32 int64 int8 interp1 inv isempty isfield length linspace load log log10 log2 logical mean "
    "median meshgrid min mod nan nargin nargout norm numel ones padarray pcolor plot polyfit prod rand randn randi "
    "real repmat reshape rgb2gray round save sign sin size sort sqrt squeeze std struct subplot sum svd tan true "
    "uint16 uint32 uint64 uint8 unique var view whos xlabel xlim ylabel ylim zeros";
const char r_keywords[] = "break else FALSE for function if in next repeat TRUE while NULL NA NaN Inf";
// Names such as data.frame and read.csv contain a dot that belongs to the word. In a regular
// expression an unescaped dot matches other characters too, so these entries are text to be
// escaped, not ready-made pattern pieces.
const char r_builtins[] =
    "c cat length dim names mean median sd var range min max sum prod seq rep rev sort order unique table matrix array "
    "data.frame list factor lm glm plot hist boxplot barplot abline points lines curve print cat paste paste0 sprintf "
    "read.csv write.csv read.table colnames rownames str head tail summary";
const char shell_keywords[] = "if then else elif fi case esac for while until do done function select in return exit "
                              "local export readonly unset set shift trap source break continue";
const char shell_builtins[] =
    "echo printf cd pwd ls mkdir rm cp mv touch cat grep sed awk find xargs tar gzip gunzip curl wget chmod chown sudo "
    "su apt yum systemctl service docker git python python3 node npm pip";
const char json_keywords[] = "true false null";
const char yaml_keywords[] = "true false null yes no on off";
// These are property values, not property names. The hyphen in inline-block is part of one entry,
// because only spaces separate words.
const char css_keywords[] =
    "inherit initial unset auto none block inline inline-block flex grid table absolute relative fixed static sticky";
const char css_builtins[] =
    "red green blue black white gray transparent solid dashed dotted bold italic normal center left right justify";
// A phrase such as ORDER BY becomes two independent entries, "ORDER" and "BY". The spelling is
// kept in upper case, as nothing here folds the case of a word.
const char sql_keywords[] =
    "SELECT INSERT UPDATE DELETE FROM WHERE AND OR NOT NULL ORDER BY GROUP HAVING LIMIT OFFSET JOIN INNER LEFT RIGHT "
    "FULL OUTER CROSS ON AS DISTINCT UNION ALL CREATE TABLE ALTER DROP INDEX VIEW PRIMARY KEY FOREIGN REFERENCES "
    "DEFAULT CHECK CONSTRAINT BEGIN COMMIT ROLLBACK TRANSACTION";
const char sql_builtins[] =
    "COUNT SUM AVG MIN MAX COALESCE NULLIF CASE WHEN THEN ELSE END CAST CONVERT DATE DATETIME INT VARCHAR TEXT";
const char julia_keywords[] = "abstract baremodule begin break catch const continue do else elseif end export false "
                              "finally for function global if import importall in let local macro module mutable "
                              "primitive quote return struct true try type typealias using while";
// The exclamation mark of push! and pop! is part of the name, so an entry may end in a character
// that is not a word character.
const char julia_builtins[] = "print println println std show string length size push! pop! Array Vector Matrix Dict "
                              "Set Tuple Int Float64 Float32 Bool zeros ones range collect map filter reduce sum mean";
// Command names are listed without their leading backslash.
const char tex_keywords[] = "begin end documentclass usepackage textbf textit section subsection subsubsection item "
                            "enumerate itemize table figure label ref cite caption includegraphics";

// Splits a list into its words in their written order, keeping case and punctuation. Repeated
// words are not merged, and an empty text gives an empty list.
QStringList words(const char* text)
{
    // Skipping empty parts makes doubled, leading or trailing spaces harmless: "if  in " gives
    // "if" and "in", where a plain split would add empty words. Only the space separates, so a tab
    // or line feed would stay inside a word. Latin-1 maps each byte to one character, which is
    // exact for these ASCII texts.
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// One complete entry per language: no profile inherits from its neighbour, so the order of the entries
// changes nothing but the order of the table.
LanguageTable build_languages()
{
    // The markers are made once and handed to several profiles. QString shares its data
    // implicitly, so each copy costs a reference count and not a new text.
    const QString hash = QStringLiteral("#");
    const QString slashes = QStringLiteral("//");
    const QString percent = QStringLiteral("%");
    const QString c_open = QStringLiteral("/*");
    const QString c_close = QStringLiteral("*/");
    // The declared parameter type lets each entry below be written as a braced list of named
    // members. The profile is taken by value and moved into the pair, so its word lists are not
    // duplicated on the way.
    const auto entry = [](const char* key, LanguageProfile profile) {
        return std::pair{QString::fromLatin1(key), std::move(profile)};
    };
    // Designated initialisers must follow the declaration order of LanguageProfile, so reordering
    // its members breaks these entries at compile time. Members left out keep their defaults: the
    // json entry has an empty comment marker and no block comment. has_block_comment looks at
    // block_open alone, so an entry that sets it has to set block_close too.
    return {
        entry("python",
              {.keywords = words(python_keywords),
               .builtins = words(python_builtins),
               .comment = hash,
               .triple_string = true,
               .decorator = true}),
        entry("c",
              {.keywords = words(c_keywords),
               .builtins = words(c_builtins),
               .comment = slashes,
               .block_open = c_open,
               .block_close = c_close,
               .preprocessor = true}),
        entry("cpp",
              {.keywords = words(cpp_keywords),
               .builtins = words(cpp_builtins),
               .comment = slashes,
               .block_open = c_open,
               .block_close = c_close,
               .preprocessor = true}),
        entry("java",
              {.keywords = words(java_keywords),
               .builtins = words(java_builtins),
               .comment = slashes,
               .block_open = c_open,
               .block_close = c_close}),
        entry("javascript",
              {.keywords = words(javascript_keywords),
               .builtins = words(javascript_builtins),
               .comment = slashes,
               .block_open = c_open,
               .block_close = c_close}),
        entry("matlab", {.keywords = words(matlab_keywords), .builtins = words(matlab_builtins), .comment = percent}),
        entry("r", {.keywords = words(r_keywords), .builtins = words(r_builtins), .comment = hash}),
        entry("shell", {.keywords = words(shell_keywords), .builtins = words(shell_builtins), .comment = hash}),
        entry("json", {.keywords = words(json_keywords), .string_only = true}),
        entry("yaml", {.keywords = words(yaml_keywords), .comment = hash, .key_colon = true}),
        entry("xml", {.comment = QStringLiteral("<!--"), .xml_tags = true}),
        entry("html", {.comment = QStringLiteral("<!--"), .xml_tags = true}),
        // The css line marker is "/*" on purpose: an unclosed comment colours to the end of the line.
        entry("css",
              {.keywords = words(css_keywords),
               .builtins = words(css_builtins),
               .comment = c_open,
               .block_open = c_open,
               .block_close = c_close}),
        entry("sql",
              {.keywords = words(sql_keywords),
               .builtins = words(sql_builtins),
               .comment = QStringLiteral("--"),
               .block_open = c_open,
               .block_close = c_close}),
        entry("julia", {.keywords = words(julia_keywords), .builtins = words(julia_builtins), .comment = hash}),
        entry("tex", {.keywords = words(tex_keywords), .comment = percent}),
        entry("ini", {.comment = hash, .ini_section = true}),
    };
}

// Builds the extension map in the order of the entries. The second column must hold a key of
// build_languages: any other text would still be returned for the extension, but find_language
// would answer nullptr for it.
std::vector<std::pair<QString, QString>> build_ext_lang()
{
    // Extensions must be in lower case with their dot, because language_for_extension lower-cases
    // its argument before comparing; an entry ".R" could never match. Several extensions may share
    // a language, but each should occur once, since the first match wins. Some formats borrow a
    // related profile: .svg uses xml, .toml uses ini and .ipynb uses json. A .h file gets the C
    // profile, so C++ words such as class are not among its keywords.
    const std::pair<const char*, const char*> entries[] = {
        {".py", "python"},
        {".pyw", "python"},
        {".pyi", "python"},
        {".c", "c"},
        {".h", "c"},
        {".cpp", "cpp"},
        {".cc", "cpp"},
        {".cxx", "cpp"},
        {".hpp", "cpp"},
        {".hxx", "cpp"},
        {".java", "java"},
        {".js", "javascript"},
        {".mjs", "javascript"},
        {".cjs", "javascript"},
        {".jsx", "javascript"},
        {".ts", "javascript"},
        {".tsx", "javascript"},
        {".m", "matlab"},
        {".r", "r"},
        {".sh", "shell"},
        {".bash", "shell"},
        {".zsh", "shell"},
        {".json", "json"},
        {".yaml", "yaml"},
        {".yml", "yaml"},
        {".xml", "xml"},
        {".svg", "xml"},
        {".html", "html"},
        {".htm", "html"},
        {".css", "css"},
        {".sql", "sql"},
        {".jl", "julia"},
        {".tex", "tex"},
        {".ini", "ini"},
        {".cfg", "ini"},
        {".conf", "ini"},
        {".toml", "ini"},
        {".ipynb", "json"},
    };
    std::vector<std::pair<QString, QString>> map;
    for (const auto& [ext, lang] : entries)
        map.emplace_back(QString::fromLatin1(ext), QString::fromLatin1(lang));
    return map;
}

} // namespace

// Returns the same table at every call, and it stays unchanged after it is built. This is what
// keeps the pointers handed out by find_language valid for the rest of the program.
const LanguageTable& LANGUAGES()
{
    // A local static is initialised at the first call, and by the language rules exactly once even
    // if several threads arrive together. It can also be used from another file's static
    // initialiser, where a namespace-level table might not be built yet.
    static const LanguageTable table = build_languages();
    return table;
}

const std::vector<std::pair<QString, QString>>& EXT_LANG()
{
    // Built separately from the language table, so asking for an extension does not split any word
    // list.
    static const std::vector<std::pair<QString, QString>> map = build_ext_lang();
    return map;
}

// Searches the table in order and returns a pointer into it, which the caller must not delete.
// "python" finds its profile, while "Python" and an empty key give nullptr.
const LanguageProfile* find_language(const QString& key)
{
    // The binding has to be a reference: with a copy, the returned address would belong to a loop
    // variable that ends with the iteration.
    for (const auto& [name, profile] : LANGUAGES()) {
        if (name == key)
            return &profile;
    }
    return nullptr;
}

// Searches the map in order. ".PY" becomes ".py" and gives "python", while "py" without its dot
// matches nothing and gives an empty text.
QString language_for_extension(const QString& ext)
{
    // QString lower-cases independently of the system locale, so ".INI" becomes ".ini" under
    // Turkish settings as well.
    const QString key = ext.toLower();
    for (const auto& [extension, lang] : EXT_LANG()) {
        if (extension == key)
            return lang;
    }
    // The empty result can go straight to find_language, which returns nullptr for it, or to
    // CodeHighlighter::set_language, which clears its rules.
    return {};
}

} // namespace korvat::toolboxes::glimora::handlers::tintaro
