#pragma once
#include <string>

#include "platform/Service.h"

namespace platform {

// Button sets and answers of a message box, as the engine and viewer ask for them.
enum MessageBoxStyle : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
};
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows text (UTF-8) and waits for the user; returns the answer.
  virtual int Show(const std::string& text, const std::string& caption, unsigned style) = 0;
  // The short system sound of a message; type 0 is the default sound.
  virtual void Beep(unsigned type) = 0;
};

inline int ShowMessageBox(const std::string& text, const std::string& caption = std::string(), unsigned style = kMbOk) {
  return Service<MessageBox>::Get().Show(text, caption, style);
}
inline void MessageBeep(unsigned type = 0) { Service<MessageBox>::Get().Beep(type); }

template <>
MessageBox& Service<MessageBox>::Default();

}  // namespace platform
