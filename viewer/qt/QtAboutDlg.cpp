#include "viewer/qt/QtAboutDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/WebPage.h"

namespace {

// A line of text as it stands: a work's texts come from its def.txt and must not be read
// as markup or links.
QLabel* PlainLabel(const QString& text, Qt::Alignment alignment) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  return label;
}

QPushButton* LinkButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

QtAboutDlg::QtAboutDlg(const AboutTexts& texts, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kTitle));
  setModal(true);

  auto* work = new QGroupBox(QStringLiteral("作品名"));
  auto* workLayout = new QVBoxLayout(work);
  workName_ = PlainLabel(QString::fromStdString(texts.workName), Qt::AlignCenter);
  copyright_ = PlainLabel(QString::fromStdString(texts.copyright), Qt::AlignCenter);
  authorButton_ = LinkButton(QStringLiteral("作者のホームページへ"));
  workLayout->addWidget(workName_);
  workLayout->addWidget(copyright_);
  workLayout->addWidget(authorButton_, 0, Qt::AlignHCenter);

  auto* viewer = new QGroupBox(QStringLiteral("ビューワー情報"));
  auto* viewerLayout = new QVBoxLayout(viewer);
  makerButton_ = LinkButton(QString::fromUtf8(kMakerButton));
  partnerButton_ = LinkButton(QString::fromUtf8(kPartnerButton));
  viewerLayout->addWidget(PlainLabel(QString::fromUtf8(kMakerLine), Qt::AlignLeft | Qt::AlignVCenter));
  viewerLayout->addWidget(makerButton_, 0, Qt::AlignRight);
  viewerLayout->addWidget(PlainLabel(QString::fromUtf8(kPartnerLine), Qt::AlignLeft | Qt::AlignVCenter));
  viewerLayout->addWidget(partnerButton_, 0, Qt::AlignRight);

  okButton_ = new QPushButton(QStringLiteral("OK"));
  okButton_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(okButton_);

  auto* layout = new QVBoxLayout(this);
  // As large as the texts need, no larger; a dialog box is not resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(work);
  layout->addWidget(viewer);
  layout->addLayout(buttons);

  // The author's page only when the work names one; OpenWebPage opens nothing but http
  // and https addresses, and says so when no browser starts.
  const std::string url = texts.url;
  connect(authorButton_, &QPushButton::clicked, this, [url] {
    if (!url.empty()) OpenWebPage(url);
  });
  connect(makerButton_, &QPushButton::clicked, this, [] { OpenWebPage(kMakerAddress); });
  connect(partnerButton_, &QPushButton::clicked, this, [] { OpenWebPage(kPartnerAddress); });
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

void QtAboutDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
}
