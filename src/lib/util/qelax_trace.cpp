// The trace singleton and its wrapper.
//
// Records, settings, warnings and notes all go to std::cout: the trace file
// name is kept and reported only, so that trace records stay in order with
// the report lines around them.
#include "qelax_trace.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "qelax_ascstring.h"
#include "qelax_hash.h"
#include "qelax_lock.h"

namespace {

// Each code is padded to 8 characters, and the blanks count. parseComponents compares a list item
// with the whole text, so "KERNEL  " matches index 3 while "KERNEL" does not. The order is the
// component index used by kComponentNames and ivComponents, so all three must change together.
const char* const kComponentCodes[QELTRC_NUM_COMPONENTS] = {
    "UTIL    ", "DACC    ", "PPL     ", "KERNEL  ", "STAT    ", "EVL     ", "CSAPI   ",
    "OKULIB  ", "ZDBCLI  ", "RESULT  ", "GUI     ", "SCORING ", "MODELING"};

const char* const kComponentNames[QELTRC_NUM_COMPONENTS] = {
    "Utilities",         "Data Access API",          "Processing Library",
    "Kernel",            "Statistics",               "Environment Layer API",
    "Client/Server API", "OKU Class Library",        "ZDB Call Level Interface",
    "Result API",        "Graphical User Interface", "Scoring SQL API",
    "Modeling SQL API"};

const char* const kLevelNames[] = {"QELTRC_NONE", "QELTRC_MINIMUM", "QELTRC_BASIC",
                                   "QELTRC_MOST", "QELTRC_ALL"};

// Gives an empty text instead of reading outside the table when the level is not 0..4.
const char* levelName(int32_t level) {
  return (level >= 0 && level <= 4) ? kLevelNames[level] : "";
}

bool isComponentIndex(int32_t index) { return index >= 0 && index < QELTRC_NUM_COMPONENTS; }

const char* enabledText(int32_t on) { return on != 0 ? "ENABLED" : "DISABLED"; }

// The environment's value of a variable, or null when it is not set. An
// empty name is never set.
const char* environmentValue(const std::string& name) {
  // The constructor relies on this test: it looks up its four switches under an empty name and
  // must get null back.
  if (name.empty()) return nullptr;
  // The pointer refers to the process environment, not to a copy, so callers compare or copy the
  // text at once and do not keep the pointer.
  return std::getenv(name.c_str());
}

// The singleton exists from static initialisation on, like the lock made
// beside it.
struct QELTraceStartup {
  // Building the object here means the environment is normally read before main runs. Variables
  // changed later in the process have no effect on the settings.
  QELTraceStartup() { QELTrace::instance(); }
} qelTraceStartup;

}  // namespace

const char* traceComponentCode(int32_t index) {
  return isComponentIndex(index) ? kComponentCodes[index] : nullptr;
}

const char* traceComponentLongName(int32_t index) {
  return isComponentIndex(index) ? kComponentNames[index] : nullptr;
}

// Sets the defaults first, then lets the environment replace them. Each setting has a companion
// FromEnv flag that makes its setter refuse later changes. ivStream stays null until startTracing
// or another member sets it, so nothing may be written from here.
QELTrace::QELTrace(const char* fileVariable, const char* levelVariable,
                   const char* componentVariable)
    : ivFileName("qelTrace.log"),
      ivFileNameFromEnv(0),
      ivFileVariable(fileVariable != nullptr && *fileVariable != '\0' ? fileVariable
                                                                       : "QEL_TRACEFILE"),
      ivLevel(QELTRC_MINIMUM),
      ivLevelFromEnv(0),
      ivLevelVariable(levelVariable != nullptr && *levelVariable != '\0' ? levelVariable
                                                                          : "QEL_TRACELEVEL"),
      ivComponentsFromEnv(0),
      ivComponentVariable(componentVariable != nullptr && *componentVariable != '\0'
                              ? componentVariable
                              : "QEL_TRACECOMP"),
      ivStream(nullptr),
      ivFlush(0),
      ivFlushFromEnv(0),
      ivAppend(1),
      ivAppendFromEnv(0),
      ivTimestamps(1),
      ivTimestampsFromEnv(0),
      ivSourceLines(0),
      ivSourceLinesFromEnv(0),
      ivStarted(0) {
  // Must come before parseComponents, which leaves the array alone when it recognises no item. An
  // unusable list therefore keeps every component on.
  for (int32_t& on : ivComponents) on = 1;

  const char* level = environmentValue(ivLevelVariable);
  if (level != nullptr && *level != '\0') {
    struct Choice {
      const char* text;
      int32_t level;
    };
    // The digits are shifted up by one against the enum: "0" gives level 1, "1" gives 2, "2" gives
    // 3, and "3" to "9" all give 4. Only the word NONE gives level 0. The match is exact, so
    // "basic" or "10" is ignored, the level stays QELTRC_MINIMUM and setTraceLevel still works.
    static const Choice kChoices[] = {
        {"NONE", 0}, {"MINIMUM", 1}, {"0", 1}, {"BASIC", 2}, {"1", 2}, {"MOST", 3}, {"2", 3},
        {"ALL", 4},  {"3", 4},       {"4", 4}, {"5", 4},     {"6", 4}, {"7", 4},    {"8", 4},
        {"9", 4}};
    for (const Choice& choice : kChoices) {
      if (std::strcmp(level, choice.text) == 0) {
        ivLevel = choice.level;
        ivLevelFromEnv = 1;
        break;
      }
    }
  }

  const char* components = environmentValue(ivComponentVariable);
  if (components != nullptr) parseComponents(components);

  const char* file = environmentValue(ivFileVariable);
  // Unlike the level, an empty value counts here: the name becomes empty and setTraceFileName then
  // refuses any different name.
  if (file != nullptr) {
    ivFileName = file;
    ivFileNameFromEnv = 1;
  }

  // The switches have no variables of their own: they are looked up under
  // an empty name, which no environment holds, and keep their defaults.
  const std::string noVariable;
  readSwitch(noVariable, ivFlush, ivFlushFromEnv);
  readSwitch(noVariable, ivAppend, ivAppendFromEnv);
  readSwitch(noVariable, ivSourceLines, ivSourceLinesFromEnv);
  readSwitch(noVariable, ivTimestamps, ivTimestampsFromEnv);
}

QELTrace& QELTrace::instance() {
  // The empty names make the constructor fall back to its default variable names. C++ runs this
  // initialisation once, even when several threads arrive together.
  static QELTrace trace("", "", "");
  return trace;
}

// Only the exact words TRUE and FALSE count. With any other text the value and its flag both stay
// as they were, so the setter remains usable.
void QELTrace::readSwitch(const std::string& variable, int32_t& value, int32_t& fromEnv) {
  const char* text = environmentValue(variable);
  if (text == nullptr) return;
  if (std::strcmp(text, "TRUE") == 0) {
    value = 1;
    fromEnv = 1;
  } else if (std::strcmp(text, "FALSE") == 0) {
    value = 0;
    fromEnv = 1;
  }
}

// Walks a comma-separated list. "UTIL    ,STAT    " leaves only components 0 and 4 on. Unknown
// items are skipped, and a list made up only of these changes nothing, not even
// ivComponentsFromEnv.
void QELTrace::parseComponents(const char* value) {
  bool recognized = false;
  const char* item = value;
  for (;;) {
    const char* end = std::strchr(item, ',');
    // The last item has no comma after it and runs to the end of the string. Two commas in a row
    // give an empty item, which matches nothing.
    size_t length = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
    std::string text(item, length);
    // NONE or ALL overrides the codes before it and ends the parse, so the items after it are not
    // looked at: "UTIL    ,NONE" switches everything off.
    if (text == "NONE" || text == "ALL") {
      for (int32_t& on : ivComponents) on = text == "ALL" ? 1 : 0;
      ivComponentsFromEnv = 1;
      return;
    }
    for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) {
      if (text == kComponentCodes[i]) {
        // The first recognised code turns the default of all on into all off. Doing this for later
        // codes too would lose the ones already switched on.
        if (!recognized) {
          for (int32_t& on : ivComponents) on = 0;
          recognized = true;
        }
        ivComponents[i] = 1;
        ivComponentsFromEnv = 1;
        break;
      }
    }
    // Has to come before the step past the comma, since end is null for the last item. After a
    // trailing comma, item points at the closing NUL and gives one more empty item.
    if (end == nullptr) return;
    item = end + 1;
  }
}

// writeRecord and startForWarning call this on demand, so the settings block appears just before
// the first output that needs it. ivStream has to be set before printSettings, which writes
// through it.
int32_t QELTrace::startTracing() {
  if (ivStarted != 0) return 0;
  ivStarted = 1;
  ivStream = &std::cout;
  printSettings();
  *ivStream << "Tracing component initialized" << std::endl;
  return 0;
}

void QELTrace::printSettings() {
  if (ivLevel < 1) return;
  std::ostream& out = *ivStream;
  out << std::endl;
  out << "/--------------------------- NEW RUN ---------------------------\\" << std::endl;
  out << std::endl;
  out << "Tracing started on " << std::endl;
  out << std::endl;
  out << "Current Settings" << std::endl;
  out << "----------------" << std::endl;
  out << "Trace level:                         " << levelName(ivLevel);
  if (ivLevelFromEnv != 0) out << " (from environment variable " << ivLevelVariable << ")";
  out << std::endl;
  out << "Status of tracing for components:    ";
  if (ivComponentsFromEnv != 0) {
    out << " (from environment variable " << ivComponentVariable << ")";
  }
  out << std::endl;
  for (int32_t i = 0; i < QELTRC_NUM_COMPONENTS; ++i) {
    // The width applies only to the next output, the code itself: 25 blanks and then its 8
    // characters.
    out << std::setw(33) << kComponentCodes[i] << " is " << enabledText(ivComponents[i])
        << std::endl;
  }
  struct SwitchLine {
    const char* label;
    int32_t value;
    int32_t fromEnv;
  };
  const SwitchLine lines[] = {
      {"Append to file if exists:            ", ivAppend, ivAppendFromEnv},
      {"Flush after each call to QELTRACE(): ", ivFlush, ivFlushFromEnv},
      {"Print sourceline references:         ", ivSourceLines, ivSourceLinesFromEnv},
      {"Print timestamps:                    ", ivTimestamps, ivTimestampsFromEnv}};
  for (const SwitchLine& line : lines) {
    out << line.label << enabledText(line.value);
    if (line.fromEnv != 0) out << " (from environment variable )";
    out << std::endl;
  }
  out << std::endl;
}

void QELTrace::writeRecord(const char* text, int32_t component, int32_t level) {
  // ivLevel 2 admits records of level 1 and 2 and drops 3 and 4. Level 0, which toTraceLevel
  // returns for anything outside 1..4, is dropped too. The test precedes startTracing, so a
  // rejected record does not start the trace.
  if (level < 1 || level > 4 || level > ivLevel || !isComponentIndex(component)) return;
  startTracing();
  *ivStream << "(" << kComponentCodes[component] << ", " << qelCurrentThreadId() << ") "
            << (text != nullptr ? text : "") << '\n';
  // The record ends with a plain newline, so without flush mode it may wait in the buffer of the
  // stream.
  if (ivFlush != 0) ivStream->flush();
}

// Callers write their warning only when this returns true, because only then is ivStream sure to
// be set. At level 0 warnings are silent and tracing is not started.
bool QELTrace::startForWarning() {
  if (ivLevel < 1) return false;
  startTracing();
  return true;
}

// Also covers the null check on ivStream, so callers may write right after it. It never starts
// tracing itself.
bool QELTrace::isVisible() const { return ivLevel >= 1 && ivStarted != 0 && ivStream != nullptr; }

int32_t QELTrace::setTraceLevel(int32_t level) {
  // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is above 4.
  if (static_cast<uint32_t>(level) > 4) {
    if (startForWarning()) {
      *ivStream << "WARNING: Attempted to set invalid tracelevel " << level << ", ignored."
                << std::endl;
    }
    return -2;
  }
  if (ivLevelFromEnv != 0) {
    if (startForWarning()) {
      *ivStream << "WARNING: Attempted to change tracelevel, environment variable overrides"
                << std::endl;
    }
    return -2;
  }
  ivLevel = level;
  // The test uses the new level, so a change to 0 is silent, while a change from 0 to 2 is
  // reported if tracing has already started.
  if (ivLevel >= 1 && isVisible()) *ivStream << "NOTE: Changed tracelevel to " << level << std::endl;
  return 0;
}

// Does not look at ivComponentsFromEnv; switchComponent has checked it before coming here.
int32_t QELTrace::setAllComponents(int32_t on) {
  for (int32_t& component : ivComponents) component = on;
  if (isVisible()) {
    *ivStream << "NOTE: All Components are now " << enabledText(on) << std::endl;
  }
  return 0;
}

int32_t QELTrace::enableComponent(int32_t index) { return switchComponent(index, 1); }

int32_t QELTrace::disableComponent(int32_t index) { return switchComponent(index, 0); }

// The order of the tests matters: range first, then the environment lock, then the pseudo indexes.
// Those are -2 and -1 and must have returned before ivComponents is indexed.
int32_t QELTrace::switchComponent(int32_t index, int32_t on) {
  if (index < -2 || index >= QELTRC_NUM_COMPONENTS) {
    if (startForWarning()) {
      *ivStream << "WARNING: Attempted to " << (on ? "enable" : "disable") << " invalid component "
                << index << std::endl;
    }
    return -2;
  }
  if (ivComponentsFromEnv != 0) {
    if (startForWarning()) {
      *ivStream
          << "WARNING: Attempted to change enabled components, environment variable overrides"
          << std::endl;
    }
    return -2;
  }
  // The pseudo index "no component" switches every component the other way.
  if (index == QELTRC_ALL_COMPONENTS) return setAllComponents(on);
  if (index == QELTRC_NO_COMPONENT) return setAllComponents(on ? 0 : 1);
  ivComponents[index] = on;
  if (isVisible()) {
    *ivStream << "NOTE: Component " << kComponentCodes[index] << " is now "
              << enabledText(on) << std::endl;
  }
  return 0;
}

// An invalid index gives 0, the same as a disabled component; only the warning tells them apart.
// The pseudo indexes -1 and -2 are invalid here, though switchComponent takes them.
int32_t QELTrace::getComponentStatus(int32_t index) {
  if (!isComponentIndex(index)) {
    if (startForWarning()) {
      *ivStream << "WARNING: Attempted to get status of invalid component " << index << std::endl;
    }
    return 0;
  }
  return ivComponents[index];
}

// Shared by the four mode setters, each passing its own member by reference together with that
// member's FromEnv flag. A refused change leaves the member as it was.
int32_t QELTrace::setSwitch(int32_t& value, int32_t fromEnv, int32_t newValue,
                            const char* warning, const char* note) {
  if (fromEnv != 0) {
    if (startForWarning()) *ivStream << warning << std::endl;
    return -2;
  }
  value = newValue;
  if (isVisible()) *ivStream << note << (newValue == 1 ? "ENABLED" : "DISABLED") << std::endl;
  return 0;
}

int32_t QELTrace::setFlushMode(int32_t value) {
  return setSwitch(ivFlush, ivFlushFromEnv, value,
                   "WARNING: Attempted to change flushing mode, environment variable overrides",
                   "NOTE: Status of flushing changed to ");
}

int32_t QELTrace::setAppendMode(int32_t value) {
  return setSwitch(ivAppend, ivAppendFromEnv, value,
                   "WARNING: Attempted to change append mode, environment variable overrides",
                   "NOTE: Append mode was set to ");
}

int32_t QELTrace::setTimestampMode(int32_t value) {
  return setSwitch(
      ivTimestamps, ivTimestampsFromEnv, value,
      "WARNING: Attempted to change mode of timestamp printing, environment variable overrides",
      "NOTE: Timestamp printing mode was ");
}

int32_t QELTrace::setSourceLineMode(int32_t value) {
  return setSwitch(
      ivSourceLines, ivSourceLinesFromEnv, value,
      "WARNING: Attempted to change mode of sourceline printing, environment variable overrides",
      "NOTE: Source line printing mode was ");
}

int32_t QELTrace::setTraceFileName(const char* name) {
  const std::string newName = name != nullptr ? name : "";
  // Comes before the environment test, so setting the name already in use succeeds even when the
  // environment fixed it. A null name is treated as empty.
  if (newName == ivFileName) return 0;
  if (ivFileNameFromEnv != 0) {
    // Uses isVisible, not startForWarning as the other setters do, so a refused name does not
    // start tracing.
    if (isVisible()) {
      *ivStream << "WARNING: Attempted to change name of tracefile " << "to " << newName
                << ", environment variable overrides" << std::endl;
    }
    return -2;
  }
  if (isVisible()) {
    *ivStream << "NOTE: Attempting to change name of tracefile " << "to " << newName << std::endl;
  }
  if (ivStarted != 0) {
    // The records keep going to standard output; only the name changes.
    ivStream = &std::cout;
    // Has to run before ivFileName is overwritten, as it reports the old name.
    if (isVisible()) *ivStream << "NOTE: Previous tracefile was" << ivFileName << std::endl;
  }
  ivFileName = newName;
  return 0;
}

// Settings fixed by the environment are passed over instead of tried, so they cause neither a
// warning nor a -2. A failed step does not stop the later ones; it only turns the result into -2.
int32_t QELTrace::configure(int32_t level, int32_t component) {
  int32_t status = 0;
  if (ivLevelFromEnv == 0 && setTraceLevel(level) != 0) status = -2;
  if (ivComponentsFromEnv == 0) {
    // Clearing all first leaves just the requested component on: configure(2, 3) ends with level 2
    // and only component 3. With an invalid component, such as 20, all stay off and the result is
    // -2.
    if (disableComponent(QELTRC_ALL_COMPONENTS) != 0) status = -2;
    if (enableComponent(component) != 0) status = -2;
  }
  return status;
}

// Marks the level as coming from the environment so that setTraceLevel and configure leave it at
// 0. No member clears that flag again, so the level stays off for the rest of the run.
int32_t QELTrace::switchTracingOff() {
  ivLevel = QELTRC_NONE;
  ivLevelFromEnv = 1;
  ivStream = &std::cout;
  return 0;
}

// Ignores the name and leaves ivStarted alone, so notes stay hidden until startTracing has run.
int32_t QELTrace::openTraceStream(const char* /*name*/) {
  ivStream = &std::cout;
  return 0;
}

// ---------------------------------------------------------------------------
// Trace wrapper
// ---------------------------------------------------------------------------

int32_t toTraceLevel(int32_t level) { return (level >= 1 && level <= 4) ? level : 0; }

int32_t traceLevel() { return toTraceLevel(QELTrace::instance().getTraceLevel()); }

bool traceSourceLines() { return QELTrace::instance().getSourceLineMode() == 1; }

// The temporary string from str() lives until the full call ends, so the pointer stays valid
// inside writeRecord. Text after an embedded NUL is not written.
void traceStream(const std::ostringstream& text, int32_t level) {
  QELTrace::instance().writeRecord(text.str().c_str(), QELTRC_KERNEL, toTraceLevel(level));
}

// A separate overload is needed because std::stringstream does not derive from std::ostringstream.
void traceStream(const std::stringstream& text, int32_t level) {
  QELTrace::instance().writeRecord(text.str().c_str(), QELTRC_KERNEL, toTraceLevel(level));
}

// A null text still gives a record, with nothing after the tag.
void traceText(const char* text, int32_t level) {
  QELTrace::instance().writeRecord(text, QELTRC_KERNEL, toTraceLevel(level));
}

// Values outside 1..4 become 0 before the call, so traceSetLevel(7) asks for tracing off and is
// not refused as invalid. False therefore means that the level is locked.
bool traceSetLevel(int32_t level) {
  return QELTrace::instance().setTraceLevel(toTraceLevel(level)) == 0;
}

bool traceSetFile(const AX2AscString& name) {
  return QELTrace::instance().setTraceFileName(name.c_str()) == 0;
}

bool traceSetFlush(bool on) { return QELTrace::instance().setFlushMode(on ? 1 : 0) == 0; }
bool traceSetAppend(bool on) { return QELTrace::instance().setAppendMode(on ? 1 : 0) == 0; }
bool traceSetTimestamps(bool on) {
  return QELTrace::instance().setTimestampMode(on ? 1 : 0) == 0;
}
bool traceSetSourceLines(bool on) {
  return QELTrace::instance().setSourceLineMode(on ? 1 : 0) == 0;
}

bool traceGetFlush() { return QELTrace::instance().getFlushMode() == 1; }
bool traceGetAppend() { return QELTrace::instance().getAppendMode() == 1; }
bool traceGetTimestamps() { return QELTrace::instance().getTimestampMode() == 1; }

// Limits the trace to component 3, the one the wrapper tags its records with. Settings held by the
// environment are kept, and the result is still true.
bool traceInit(int32_t level) {
  return QELTrace::instance().configure(toTraceLevel(level), QELTRC_KERNEL) == 0;
}

// There is nothing to close, as records go to std::cout.
void traceEnd() {}

QELAXSymbol traceFileName() { return QELAXSymbol(QELTrace::instance().getTraceFileName().c_str()); }
