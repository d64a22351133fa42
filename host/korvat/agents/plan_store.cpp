/*
 * Keeps plans as one Markdown file per project and session below a root folder, and cuts a plan
 * out of a longer text. write_plan checks both identifiers before it touches the disk, because
 * they become a folder name and a file name, then asks plans_dir for the root. That root is
 * process-wide state without a lock, so set_plans_dir must not overlap with a write or a look-up.
 * extract_markdown_plan uses neither the disk nor the root.
 */
#include <korvat/agents/plan_store.h>

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace korvat::agents::plan_store {

namespace {

// A function-local static is built on first use, so other static initialisers may call this. The
// reference lets set_plans_dir assign through it.
QString& configured_dir()
{
    static QString dir;
    return dir;
}

/// Refuses an identifier that is not a plain file-name part.
void check_identifier(const char* what, const QString& id)
{
    const auto refuse = [&](const char* why) {
        throw InvalidPlanIdentifier(std::string(what) + " identifier " + why + ": \"" + id.toStdString() + "\"");
    };
    if (id.trimmed().isEmpty())
        refuse("is empty");
    // Tested as a substring, so "a..b" is refused as well as "..".
    if (id.contains(QLatin1String("..")))
        refuse("contains \"..\"");
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            refuse("contains a path separator");
        if (c.category() == QChar::Other_Control)
            refuse("contains a control character");
    }
}

} // namespace

QString extract_markdown_plan(const QString& text)
{
    // The lazy group ends at the next ``` or, through \z, at the end of the text: "```md\n# A"
    // yields "# A".
    static const QRegularExpression fence(QStringLiteral("```[ \\t]*(?:markdown|md)[ \\t]*\\r?\\n(.*?)(?:```|\\z)"),
                                          QRegularExpression::DotMatchesEverythingOption |
                                              QRegularExpression::CaseInsensitiveOption);
    // A marked fence wins even when its body is blank; the result is then empty and headings are
    // not tried.
    if (const auto match = fence.match(text); match.hasMatch())
        return match.captured(1).trimmed();
    static const QRegularExpression heading(QStringLiteral("^[ \\t]{0,3}#{1,6}[ \\t]+\\S"),
                                            QRegularExpression::MultilineOption);
    if (const auto match = heading.match(text); match.hasMatch())
        return text.mid(match.capturedStart()).trimmed();
    return {};
}

QString plans_dir()
{
    if (!configured_dir().isEmpty())
        return configured_dir();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/plans");
}

void set_plans_dir(const QString& path)
{
    configured_dir() = path;
}

void write_plan(const QString& project, const QString& session_id, const QString& plan)
{
    check_identifier("project", project);
    check_identifier("session", session_id);
    const QDir root(plans_dir());
    const QString folder = root.filePath(project);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the plans folder " + folder.toStdString());
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the earlier plan intact.
    QSaveFile file(QDir(folder).filePath(session_id + QStringLiteral(".md")));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
    // A write error is remembered by QSaveFile and makes commit fail, so the check below covers
    // this call too.
    file.write(plan.toUtf8());
    if (!file.commit())
        throw std::runtime_error("cannot write " + file.fileName().toStdString() + ": " +
                                 file.errorString().toStdString());
}

} // namespace korvat::agents::plan_store
