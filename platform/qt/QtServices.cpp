/*
 * Sets Qt's environment defaults and, for the lifetime of a QtServices, keeps Qt's own translation
 * installed. PrepareQtEnvironment must run before the QApplication is constructed, the constructor
 * after it.
 */
#include "platform/qt/QtServices.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>

namespace platform {

void PrepareQtEnvironment() {
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
}

QtServices::QtServices(const std::string& language) {
  // Qt's own texts (the buttons of message boxes and dialogs) in the language asked for.
  const QLocale locale = language.empty() ? QLocale::system() : QLocale(QString::fromStdString(language));
  auto translator = std::make_unique<QTranslator>();
  if (QCoreApplication::instance() != nullptr && translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator.get());
    // installTranslator takes no ownership, so the member keeps the translator alive. If loading
    // fails, translator_ stays null and the destructor has nothing to remove.
    translator_ = std::move(translator);
  }
}

QtServices::~QtServices() {
  if (translator_ && QCoreApplication::instance() != nullptr) QCoreApplication::removeTranslator(translator_.get());
}

}  // namespace platform
