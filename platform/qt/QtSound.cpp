#include <QCoreApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include "platform/qt/QtServices.h"

namespace platform {

QtSound::QtSound() = default;

QtSound::~QtSound() = default;

bool QtSound::PlayWave(const std::string& path) {
  if (QCoreApplication::instance() == nullptr) return false;
  const QString file = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  const QFileInfo info(file);
  if (path.empty() || !info.isFile() || !info.isReadable()) return false;
  if (!effect_) effect_ = std::make_unique<QSoundEffect>();
  effect_->stop();
  // Loading runs in the background; the sound starts as soon as it is loaded.
  effect_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
  effect_->play();
  return true;
}

}  // namespace platform
