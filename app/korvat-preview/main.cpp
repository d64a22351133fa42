// Stands in for the host application: creates the preview toolbox the way the toolbox manager does
// and hands it every path it is given, as the file explorer would.
#include <korvat/toolboxes/glimora/glimora.h>
#include <korvat/utils/native_path.h>

#include <QApplication>
#include <QIcon>

#include <exception>

using korvat::toolboxes::glimora::Glimora;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setWindowIcon(Glimora::getIcon(QStringLiteral("windowIcon")));

    // The window deletes itself once closed, so it lives on the heap.
    auto* window = new Glimora(nullptr, nullptr);
    window->resize(1000, 700);
    window->show();

    // From argv itself, which QApplication has cleared of its own options: arguments() decodes a name
    // that is not UTF-8 lossily into a path that names no file.
    const QStringList paths = korvat::utils::paths_from_arguments(argc, argv);
    for (const QString& path : paths) {
        try {
            window->open_file(path);
        } catch (const std::exception& error) {
            qWarning("Could not open %s: %s", qUtf8Printable(path), error.what());
        }
    }
    return app.exec();
}
