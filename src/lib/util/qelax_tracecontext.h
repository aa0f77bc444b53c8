// The trace context: the process-wide record of the last message issued.
//
// A message (severity, category, number and up to six parameter texts) is
// printed with the thread id and kept when it ranks at least as high as the
// one already kept, so a warning never displaces an error. The model
// framework issues its warnings through traceMessageIfEnabled; the message
// layer (qelax_message.h) answers queries from the kept record.
#ifndef QELAX_TRACECONTEXT_H
#define QELAX_TRACECONTEXT_H

#include <cstdint>

#include "qelax_ascstring.h"
#include "qelax_support.h"

// "Message Params =" and " (text)" for each text that is neither null nor
// empty, in order.
AX2AscString formatMessageParams(const char* p1, const char* p2, const char* p3, const char* p4,
                                 const char* p5, const char* p6);

// Severity letter, " ", number, ": ", then the parameter list.
AX2AscString formatTraceMessage(int32_t number, QELSeverity severity, const char* p1,
                                const char* p2, const char* p3, const char* p4, const char* p5,
                                const char* p6);

class QELTraceContext {
 public:
  QELTraceContext();
  ~QELTraceContext();
  QELTraceContext(const QELTraceContext&) = delete;
  QELTraceContext& operator=(const QELTraceContext&) = delete;

  // Prints the message with the thread id and records it when it ranks at
  // least as high as the recorded one. Returns the severity.
  QELSeverity traceMessage(QELSeverity severity, int32_t category, int32_t number,
                           const char* p1 = nullptr, const char* p2 = nullptr,
                           const char* p3 = nullptr, const char* p4 = nullptr,
                           const char* p5 = nullptr, const char* p6 = nullptr);

  // Stores kind, application text and start value; the further texts are
  // not kept.
  void init(int32_t kind, const char* applicationText, QELOptionalText19 startValue,
            const char* text1 = nullptr, const char* text2 = nullptr,
            const char* text3 = nullptr);

  // Returns the recorded number and clears the record.
  int32_t resetMessage();

  // Progress; every stored fraction is clamped to 0..1. Each returns 0.
  int32_t setProgressFraction(double x);
  int32_t addProgressFraction(double dx);
  int32_t setProgressCountAmount(int32_t count, double amount);
  int32_t setProgressMode(int32_t mode);
  int32_t setProgressStep(int32_t step, double x);
  int32_t advanceProgressStep(int32_t n);
  int32_t setProgressPhase(int32_t phase, int32_t step, double x);
  int32_t setProgress(int32_t phase, int32_t step, double x, int32_t count, double amount,
                      int32_t mode);
  int32_t getProgress(int32_t& phase, int32_t& step, double& x, int32_t& count, double& amount,
                      int32_t& mode) const;

  AX2AscString ivTag;
  QELSeverity ivSeverity;
  int32_t ivNumber;
  int32_t ivCategory;
  AX2AscString ivText;
  AX2AscString ivParams[6];
  int32_t ivThreadId;
  int32_t ivMessagingKind;
  AX2AscString ivApplicationText;
  QELOptionalText19 ivStartValue;
  int32_t ivProgressPhase;
  int32_t ivProgressStep;
  double ivProgressFraction;
  int32_t ivProgressCount;
  double ivProgressAmount;
  int32_t ivProgressMode;
};

// The process-wide trace context, built on first use.
QELTraceContext& traceContext();

// True until the trace context has been destroyed at exit.
bool isTraceEnabled();

// traceMessage on the context while it is alive; returns the severity.
QELSeverity traceMessageIfEnabled(QELSeverity severity, int32_t category, int32_t number,
                                  const char* p1 = nullptr, const char* p2 = nullptr,
                                  const char* p3 = nullptr, const char* p4 = nullptr,
                                  const char* p5 = nullptr, const char* p6 = nullptr);

// init on the context, building it first if needed.
void initTraceContext(int32_t kind, const char* applicationText, QELOptionalText19 startValue,
                      const char* text1 = nullptr, const char* text2 = nullptr,
                      const char* text3 = nullptr);

// "OLD TRACE: " and the parameter list, unless the context is gone.
void printOldTrace(int32_t category, const char* p1, const char* p2, const char* p3,
                   const char* p4, const char* p5, const char* p6);

// Always "No Locale".
AX2AscString getLocaleName();

#endif
