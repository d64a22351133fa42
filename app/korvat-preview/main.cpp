// Stands in for the host application: creates the preview toolbox the way the toolbox manager does
// and hands it every path it is given, as the file explorer would.
#include <korvat/toolboxes/glimora/glimora.h>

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

    const QStringList paths = app.arguments().mid(1);
    for (const QString& path : paths) {
        try {
            window->open_file(path);
        } catch (const std::exception& error) {
            qWarning("Could not open %s: %s", qUtf8Printable(path), error.what());
        }
    }
    return app.exec();
}
