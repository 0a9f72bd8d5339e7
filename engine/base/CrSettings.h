#pragma once
// The engine's one settings object: display colours, the display style of meshes, the
// smoothing level of smooth surfaces, the texture size limit, the initial mode and the
// further values of the modelling tool, each with its default. The application makes the
// one instance at start, stores it in gEngine.settings and deletes it at the end. Engine
// code reads the few values it needs straight from the fields; nothing stores the
// settings in a file.
//
// The fields keep the order in which the values are grouped by their reset operations.
// Values the program never reads beyond their accessors keep plain group names. Every
// value without a default of its own starts at zero.
#include <cstdint>

namespace platform {
class Window;
}

class CrSettings {
 public:
  static constexpr int kColourCount = 12;

  CrSettings();
  virtual ~CrSettings() = default;
  CrSettings(const CrSettings&) = delete;
  CrSettings& operator=(const CrSettings&) = delete;

  // ---- window place ----

  // Reads the window's screen rectangle: packs its left and top (each raised to 0 when
  // negative) as left << 16 | top and reports whether it is visible. For the window in
  // sizeKeptWindow it also keeps the width and height in windowWidth and windowHeight.
  void SaveWindowRect(const platform::Window* window, uint32_t* packedPos, bool* visible);
  // Puts the window at the packed position, moved back onto the primary screen when it
  // would lie off it, without changing the stacking order; the window in sizeKeptWindow
  // also gets windowWidth x windowHeight. Shows the window when show is set.
  void RestoreWindowRect(platform::Window* window, uint32_t packedPos, bool show);

  // ---- groups: each reset stores the defaults of its group ----

  void ResetGroupA();
  void SetGroupA(int32_t a, int32_t b, int32_t c, int32_t d);
  void GetGroupA(int32_t* a, int32_t* b, int32_t* c, int32_t* d) const;

  int32_t GetSwitchA() const { return switchA; }
  void SetSwitchA(int32_t value) { switchA = value; }

  void ResetGroupB();
  int32_t GetSwitchB() const { return switchB; }
  void SetSwitchB(int32_t value) { switchB = value; }

  void ResetGroupC();
  void ResetGroupD();
  void ResetWindowDefaults();

  int32_t GetSwitchC() const { return switchC; }
  void SetSwitchC(int32_t value) { switchC = value; }

  void ResetColours();

  // The drag trackers' primitive value: the second value of the ResetGroupD group.
  int32_t GetTrackerValue() const { return groupD[1]; }

  void ResetScaleA();
  void SetScaleA(double scale, int32_t value);
  void GetScaleA(double* scale, int32_t* value) const;

  void ResetTiming();
  void SetTiming(int32_t a, int32_t b, int32_t c, double factor);
  void GetTiming(int32_t* a, int32_t* b, int32_t* c, double* factor) const;

  void ResetGroupE();
  void GetGroupE(int32_t* a, int32_t* b, int32_t* c, int32_t* d) const;
  void SetGroupE(int32_t a, int32_t b, int32_t c, int32_t d);

  void ResetRangeA();
  void GetRangeA(double values[9], int32_t switches[4]) const;
  void SetRangeA(const double values[9], const int32_t switches[4]);

  void ResetRangeB();
  void GetRangeB(double values[9], int32_t switches[2]) const;
  void SetRangeB(const double values[9], const int32_t switches[2]);

  void ResetGroupH();
  void GetGroupH(int32_t* a, int32_t* b) const;
  void SetGroupH(int32_t a, int32_t b);

  void ResetGroupF();

  void ResetGridA();
  void GetGridA(double* stepX, double* stepY, int32_t* countX, int32_t* countY) const;
  void SetGridA(double stepX, double stepY, int32_t countX, int32_t countY);

  void ResetGridB();
  void GetGridB(double* stepX, double* stepY, int32_t* countX, int32_t* countY) const;
  void SetGridB(double stepX, double stepY, int32_t countX, int32_t countY);

  void ResetGroupG();

  void ResetLimitA() { limits[0] = 5; }
  void ResetLimitB() { limits[1] = 50; }
  void ResetLimitC() { limits[2] = 12; }
  void ResetLimitD() { limits[3] = 20; }
  int32_t GetLimitA() const { return limits[0]; }
  int32_t GetLimitB() const { return limits[1]; }
  int32_t GetLimitC() const { return limits[2]; }
  int32_t GetLimitD() const { return limits[3]; }
  void SetLimitA(int32_t value) { limits[0] = value; }
  void SetLimitB(int32_t value) { limits[1] = value; }
  void SetLimitC(int32_t value) { limits[2] = value; }
  void SetLimitD(int32_t value) { limits[3] = value; }

  // ---- colour set of parts that are shown but not enabled ----

  // Works on gEngine.settings (this object when none is installed): keeps its second to
  // fourth colours and colourMode in this object's backup, then greys them out: the three
  // colours become the fifth colour and colourMode 0. Always paired with RestoreColourSet.
  void SaveColourSet();
  // Puts the kept colours and colourMode back into gEngine.settings (or this object).
  void RestoreColourSet();

  // ---- fields ----
  // The fields named by a letter (wordsA, groupA, scaleA, switchB, valueC, rangeA, gridB,
  // valuesJ, ...) are the settings' unnamed values: each holds its default for its
  // accessors and resets, and nothing else in the engine gives it a meaning. The fields
  // named by meaning are read by the engine as their comments say.

  uint16_t wordsA[2] = {65535, 65535};
  int16_t windowHeight = 0;  // size of sizeKeptWindow, kept by SaveWindowRect
  int16_t windowWidth = 0;
  uint16_t wordsB[12] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};

  int32_t groupA[4] = {1, 1, 1, 1};
  double scaleA = 100.0;
  int32_t scaleAValue = 1;
  int32_t timing[3] = {60, 4, 0};
  double timingFactor = 1.0;
  int32_t switchA = 1;                // reset by ResetGroupC
  int32_t switchB = 20;               // ResetGroupB
  int32_t groupBValue = 1;            // ResetGroupB
  int32_t groupCValues[2] = {1, 1};   // ResetGroupC
  int32_t groupD[4] = {1, 12, 0, 0};  // ResetGroupD; the second is the tracker value
  int32_t valueA = 1;
  int32_t switchC = 1;  // ResetColours

  // Colour triples (R, G, B, 0 to 255). The first is the marking colour of colour codes 1
  // and 2, the eleventh and twelfth those of codes 6 and 7.
  int32_t colours[kColourCount][3] = {};
  int32_t colourMode = 2;
  int32_t displayStyle = 1;  // 0, 1, 2: the three drawing variants of meshes
  int32_t displayValue = 1;
  int32_t mirroredPass = 0;   // 1 while the document draws its mirrored pass
  int32_t newMeshSmooth = 0;  // non-zero: meshes made by the picked-path operation are smooth
  int32_t smoothLevels = 2;   // subdivision steps of smooth surfaces

  int32_t groupE[4] = {100, 100, 100, 1};
  int32_t limits[4] = {5, 50, 12, 20};
  double rangeA[9] = {0, 0, 0, 0, 0, 0, 100.0, 100.0, 100.0};
  int32_t rangeASwitches[4] = {1, 1, 200, 100};
  int32_t groupF[3] = {50, 50, 2};
  int32_t initialMode = 0;  // the application's start mode
  // 1: the guide line object is hidden and objects draw no markers; non-zero: no vertex marks
  int32_t guideSwitch = 0;
  double gridA[2] = {10.0, 10.0};
  int32_t gridACounts[2] = {8, 8};
  double gridB[2] = {10.0, 10.0};
  int32_t gridBCounts[2] = {8, 8};
  int32_t groupG[5] = {0, 0, 0, 200, 200};  // ResetGroupG resets the last four
  int32_t groupCValue = 1;                  // ResetGroupC
  char letters[24] = "vapnhirlcmzkdeytfgbowju";
  int32_t axisMarks = 0;  // non-zero: the document adds its axis marks
  int32_t valueC = 0;
  int32_t colourValues[2] = {0, 1};  // ResetColours

  // Texture size limit: with clampTextures on, textures are at most this wide and high.
  int32_t clampTextures = 1;
  int32_t maxTextureWidth = 512;
  int32_t maxTextureHeight = 512;

  int32_t colourValue = 0;  // ResetColours
  // Fast drawing, read by the views: when the switch is on, a view whose last render took
  // more than ten times the limit (milliseconds) draws edges only while the application's
  // fast-draw byte is set.
  int32_t fastDrawSwitch = 0;
  int32_t fastDrawLimit = 0;
  int32_t vertexMarkMode = 0;  // vertex marks: 1 none, 3 every vertex, else loose-line ends only
  int32_t handleSwitch = 0;    // non-zero: markers and marker picks leave out the face handles
  double valueF = 10.0;
  int32_t groupDValue = 9;                  // ResetGroupD
  int32_t shapeValue = 2;                   // ResetGroupC
  int32_t pathBuildsShape = 0;              // ResetGroupC; non-zero: no picked path is ever a cut
  int32_t vertexMarkColour[3] = {0, 0, 0};  // R, G, B of the vertex marks, 0 to 255
  double rangeB[9] = {0, 0, 0, 0, 0, 0, 100.0, 100.0, 100.0};
  int32_t rangeBSwitches[2] = {1, 1};
  int32_t groupH[2] = {3, 1};
  int32_t colourResetValue = 0;  // ResetColours
  int32_t groupCResetValue = 0;  // ResetGroupC
  int32_t valueH = 0;
  int32_t windowDefaults[4] = {450, 400, 400, 570};  // ResetWindowDefaults
  int32_t windowDefaultFlags[3] = {0, 0, 0};         // ResetWindowDefaults
  int32_t groupBCount = 72;                          // ResetGroupB
  int32_t valueI = 0;
  int32_t viewValue = 0;  // read by the view
  int32_t valuesJ[68] = {};
  int32_t groupBFlag = 1;  // ResetGroupB
  int32_t valuesK[10] = {};

  // Kept by SaveColourSet: the second to fourth colours and colourMode.
  int32_t colourBackup[3][3] = {};
  int32_t colourModeBackup = 0;

  // The window whose size SaveWindowRect keeps and RestoreWindowRect puts back; null for
  // none. Not owned.
  platform::Window* sizeKeptWindow = nullptr;
};
