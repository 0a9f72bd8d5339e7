#pragma once
// A message box that shows nothing: it keeps the texts it was asked to show and the
// beeps it was asked to sound, and answers OK.
#include <string>
#include <vector>

#include "platform/MessageBox.h"

class RecordingMessageBox final : public platform::MessageBox {
 public:
  int Show(const std::string& text, const std::string&, unsigned) override {
    texts.push_back(text);
    return platform::kIdOk;
  }
  void Beep(unsigned type) override { beeps.push_back(type); }
  std::vector<std::string> texts;
  std::vector<unsigned> beeps;
};
