#pragma once
// The about box: the work's name and copyright line with a button to its author's web
// page, and the viewer's maker and a cooperating company, each with a button to its web
// site. Modal; it comes up on top of the other windows.
#include <QDialog>

#include "viewer/ViewerUi.h"

class QLabel;
class QPushButton;

class QtAboutDlg final : public QDialog {
 public:
  static constexpr const char* kTitle = "この作品について";
  static constexpr const char* kMakerLine =
      "この作品は（株）Morvaneが提供するQuorvelビューワーメーカーで作られました。";
  static constexpr const char* kMakerButton = "（株）Morvaneのホームページへ";
  static constexpr const char* kMakerAddress = "https://morvane.example/";
  static constexpr const char* kPartnerLine = "表示技術の開発協力：（株）サンプルグラフィックス";
  static constexpr const char* kPartnerButton = "（株）サンプルグラフィックスのホームページへ";
  static constexpr const char* kPartnerAddress = "https://sample-graphics.example/";

  QtAboutDlg(const AboutTexts& texts, QWidget* parent);

  QLabel* WorkNameLabel() const { return workName_; }
  QLabel* CopyrightLabel() const { return copyright_; }
  QPushButton* AuthorButton() const { return authorButton_; }
  QPushButton* MakerButton() const { return makerButton_; }
  QPushButton* PartnerButton() const { return partnerButton_; }
  QPushButton* OkButton() const { return okButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* workName_ = nullptr;
  QLabel* copyright_ = nullptr;
  QPushButton* authorButton_ = nullptr;
  QPushButton* makerButton_ = nullptr;
  QPushButton* partnerButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
};
