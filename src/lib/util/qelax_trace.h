// The trace facility: optional diagnostic records tagged with a component
// and a level, written to standard output (interleaved with the report
// lines) when the process-wide trace level admits them.
//
// QELTrace is the process-wide singleton, configured at start from the
// variables QEL_TRACELEVEL, QEL_TRACECOMP and QEL_TRACEFILE; its setters
// refuse to override what came from the environment. The free functions at
// the end (the trace wrapper) are what the rest of the program calls: the
// error reports trace fatal errors and failed assertions through them, the
// model framework traces its warnings.
#ifndef QELAX_TRACE_H
#define QELAX_TRACE_H

#include <cstdint>
#include <iosfwd>
#include <string>

class AX2AscString;
class QELAXSymbol;

// Trace levels.
enum QELTraceLevel : int32_t {
  QELTRC_NONE = 0,
  QELTRC_MINIMUM = 1,
  QELTRC_BASIC = 2,
  QELTRC_MOST = 3,
  QELTRC_ALL = 4
};

// Number of trace components; every record of this system is tagged with
// component 3.
const int32_t QELTRC_NUM_COMPONENTS = 13;
const int32_t QELTRC_KERNEL = 3;
// Pseudo component indexes of enableComponent / disableComponent.
const int32_t QELTRC_ALL_COMPONENTS = -2;
const int32_t QELTRC_NO_COMPONENT = -1;

// The 8-character code of a component 0..12 (padded with blanks), or null.
const char* traceComponentCode(int32_t index);
// The long name of a component 0..12, or null.
const char* traceComponentLongName(int32_t index);

class QELTrace {
 public:
  // Empty or null variable names take the defaults QEL_TRACEFILE,
  // QEL_TRACELEVEL and QEL_TRACECOMP. Reads the settings from the process
  // environment.
  QELTrace(const char* fileVariable, const char* levelVariable, const char* componentVariable);
  QELTrace(const QELTrace&) = delete;
  QELTrace& operator=(const QELTrace&) = delete;

  // The process-wide trace object, built on first use.
  static QELTrace& instance();

  // Prints the settings once; later calls do nothing. Returns 0.
  int32_t startTracing();

  // One record "(CODE, tid) text" when level 1..4 is admitted and the
  // component is 0..12.
  void writeRecord(const char* text, int32_t component, int32_t level);

  // Setters return 0 when done and -2 when refused (with a warning).
  int32_t setTraceLevel(int32_t level);
  int32_t enableComponent(int32_t index);
  int32_t disableComponent(int32_t index);
  int32_t getComponentStatus(int32_t index);
  int32_t setFlushMode(int32_t value);
  int32_t setAppendMode(int32_t value);
  int32_t setTimestampMode(int32_t value);
  int32_t setSourceLineMode(int32_t value);
  int32_t setTraceFileName(const char* name);
  int32_t configure(int32_t level, int32_t component);
  int32_t switchTracingOff();
  int32_t openTraceStream(const char* name);

  int32_t getTraceLevel() const { return ivLevel; }
  int32_t getFlushMode() const { return ivFlush; }
  int32_t getAppendMode() const { return ivAppend; }
  int32_t getTimestampMode() const { return ivTimestamps; }
  int32_t getSourceLineMode() const { return ivSourceLines; }
  const std::string& getTraceFileName() const { return ivFileName; }
  bool isStarted() const { return ivStarted != 0; }

 private:
  void parseComponents(const char* value);
  void readSwitch(const std::string& variable, int32_t& value, int32_t& fromEnv);
  void printSettings();
  // Warnings are shown whenever the level is at least 1 (tracing is
  // started for them); notes only once tracing has started.
  bool startForWarning();
  bool isVisible() const;
  int32_t setSwitch(int32_t& value, int32_t fromEnv, int32_t newValue, const char* warning,
                    const char* note);
  int32_t setAllComponents(int32_t on);
  int32_t switchComponent(int32_t index, int32_t on);

  std::string ivFileName;
  int32_t ivFileNameFromEnv;
  std::string ivFileVariable;
  int32_t ivLevel;
  int32_t ivLevelFromEnv;
  std::string ivLevelVariable;
  int32_t ivComponents[QELTRC_NUM_COMPONENTS];
  int32_t ivComponentsFromEnv;
  std::string ivComponentVariable;
  std::ostream* ivStream;
  int32_t ivFlush;
  int32_t ivFlushFromEnv;
  int32_t ivAppend;
  int32_t ivAppendFromEnv;
  int32_t ivTimestamps;
  int32_t ivTimestampsFromEnv;
  int32_t ivSourceLines;
  int32_t ivSourceLinesFromEnv;
  int32_t ivStarted;
};

// ---------------------------------------------------------------------------
// Trace wrapper
// ---------------------------------------------------------------------------

// 1..4 stay, anything else becomes 0.
int32_t toTraceLevel(int32_t level);

// The trace level when it is 1..4, else 0.
int32_t traceLevel();
// Whether callers start their record texts with "file:line: ".
bool traceSourceLines();

// The stream's whole text as one record of component 3.
void traceStream(const std::ostringstream& text, int32_t level);
void traceStream(const std::stringstream& text, int32_t level);
void traceText(const char* text, int32_t level);

bool traceSetLevel(int32_t level);
bool traceSetFile(const AX2AscString& name);
bool traceSetFlush(bool on);
bool traceSetAppend(bool on);
bool traceSetTimestamps(bool on);
bool traceSetSourceLines(bool on);
bool traceGetFlush();
bool traceGetAppend();
bool traceGetTimestamps();
bool traceInit(int32_t level);
void traceEnd();
QELAXSymbol traceFileName();

#endif
