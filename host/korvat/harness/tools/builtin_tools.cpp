/*
 * Provides two read-only tools over one workspace folder and registers them in a hub. path_tool
 * wraps a coroutine in a spec whose run function already holds the workspace root, so a call
 * brings only its JSON arguments. Each call first takes the path argument, then resolves it
 * against the root, and only then reads the file or folder. Problems are thrown as
 * std::runtime_error, which execute_tool_call turns into an error text for the model.
 */
#include <korvat/harness/tools/builtin_tools.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <stdexcept>

namespace korvat::harness {

namespace {

// The "required" entry matters at run time too: execute_tool_call refuses a call without "path"
// before the tool starts.
QJsonObject path_schema(const QString& what)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{
             {QStringLiteral("path"),
              QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), what}}}}},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("path")}},
    };
}

QString path_argument(const QJsonObject& args)
{
    // A missing key gives an Undefined value, so an absent path and a path of another type fail
    // the same test.
    const QJsonValue path = args.value(QStringLiteral("path"));
    if (!path.isString())
        throw std::runtime_error("the argument 'path' must be a text");
    return path.toString();
}

// Takes its arguments by value so that the coroutine frame owns them; a reference could outlive
// what it refers to.
QCoro::Task<QString> read_file(QString root, QJsonObject args)
{
    const QString path = resolve_in_workspace(root, path_argument(args));
    if (!QFileInfo(path).isFile())
        throw std::runtime_error("not a file: " + args.value(QStringLiteral("path")).toString().toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    // The limit counts bytes, not characters, so it applies before decoding. A file of 300000
    // bytes gives its first 262144 and the note; one of exactly 262144 gives no note.
    const QByteArray data = file.read(READ_FILE_MAX_BYTES);
    QString text = QString::fromUtf8(data);
    if (file.size() > READ_FILE_MAX_BYTES)
        text += QStringLiteral("\n[truncated: the file has %1 bytes, shown the first %2]")
                    .arg(file.size())
                    .arg(READ_FILE_MAX_BYTES);
    co_return text;
}

QCoro::Task<QString> list_dir(QString root, QJsonObject args)
{
    const QString path = resolve_in_workspace(root, path_argument(args));
    const QFileInfo info(path);
    if (!info.isDir())
        throw std::runtime_error("not a folder: " + args.value(QStringLiteral("path")).toString().toStdString());
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    QStringList lines;
    // isDir() follows symbolic links, so a link to a folder gets the "/" as well.
    for (const QFileInfo& entry : entries)
        lines.append(entry.isDir() ? entry.fileName() + QLatin1Char('/') : entry.fileName());
    // An empty folder gets a text of its own, so the model does not receive an empty result.
    if (lines.isEmpty())
        co_return QStringLiteral("(empty folder)");
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace

QString resolve_in_workspace(const QString& root, const QString& path)
{
    const QString base = QFileInfo(root).canonicalFilePath();
    if (base.isEmpty())
        throw std::runtime_error("the workspace folder does not exist: " + root.toStdString());
    // absoluteFilePath leaves an absolute path as it is, so such a path passes too if it lies
    // below the root. canonicalFilePath resolves links and "..", and is empty for a path that does
    // not exist.
    const QString target = QFileInfo(QDir(base).absoluteFilePath(path)).canonicalFilePath();
    if (target.isEmpty())
        throw std::runtime_error("no such file or folder: " + path.toStdString());
    // A canonical path ends in "/" only when it is the file-system root, which contains every path.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // The "/" closing the prefix keeps siblings out: with base "/w/app", "/w/app2/x" starts with
    // the base but not with "/w/app/". The base itself lacks that "/", hence the separate equality
    // test.
    if (target != base && !target.startsWith(prefix))
        throw std::runtime_error("outside the workspace: " + path.toStdString());
    return target;
}

namespace {

using PathToolFn = QCoro::Task<QString> (*)(QString root, QJsonObject args);

langgraph::ToolSpec path_tool(const QString& name, const QString& description, const QString& path_help,
                              const QString& root, PathToolFn fn)
{
    langgraph::ToolSpec spec;
    spec.name = name;
    spec.description = description;
    spec.args_schema = path_schema(path_help);
    spec.read_only = true;
    // Copies root into the function, so the spec does not depend on the caller's string.
    spec.run = [root, fn](QJsonObject args, RunContext&) { return fn(root, std::move(args)); };
    return spec;
}

} // namespace

langgraph::ToolSpec read_file_tool(const QString& root)
{
    return path_tool(QStringLiteral("read_file"), QStringLiteral("Read a text file of the workspace."),
                     QStringLiteral("file path, relative to the workspace"), root, read_file);
}

langgraph::ToolSpec list_dir_tool(const QString& root)
{
    return path_tool(QStringLiteral("list_dir"),
                     QStringLiteral("List the entries of a workspace folder; folders end with '/'."),
                     QStringLiteral("folder path, relative to the workspace ('.' for its top)"), root, list_dir);
}

// The hub replaces a tool of the same name, so a second call with another root redirects both
// tools to it.
void add_builtin_tools(langgraph::ToolHub& hub, const QString& root)
{
    hub.add(read_file_tool(root));
    hub.add(list_dir_tool(root));
}

} // namespace korvat::harness
