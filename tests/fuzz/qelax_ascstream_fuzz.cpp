// libFuzzer target of the ASCII object reader: whatever the text, reading
// ends normally or in the fatal error of the streams (a thrown int), never
// in a crash, a hang or an allocation the text does not justify.
//
// Input: byte 0 chooses what is read (an owned object of the registered
// type chosen by byte 1, whose body is the rest, or an owned object, an
// array of owned objects or an environment record straight from the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "qelax_ascstream.h"
#include "qelax_env.h"
#include "qelax_envtable.h"
#include "qelax_objrw.h"
#include "qelax_support.h"
#include "qelax_typename.h"

namespace {

std::string typedPrefix(uint8_t selector) {
  const int32_t count = QELAXTypeNameAux::nameCount();
  if (count < 1) return std::string();
  const QELAXTypeName* type = QELAXTypeName::typeNameAt(1 + selector % count);
  const char* name = type != nullptr ? type->name() : nullptr;
  return name != nullptr ? std::string("BeginObjectType ") + name + "\n" : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The fatal errors' reports would flood the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int what = data[0] & 3;
  std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (what == 0) text = typedPrefix(data[1]) + text;

  QELAXEnv env;
  QELAXEnv* e = &env;
  QELAXEnv::activate(e);
  try {
    std::istringstream in(text);
    QELAXAsciiStreamReader reader(in);
    if (what <= 1) {
      QELAXObjPtr<QELAXObject> object;
      qelaxRead(reader, object, e);
      object.reset(e);
    } else if (what == 2) {
      QELAXArray<QELAXObjPtr<QELAXObject>> objects;
      qelaxRead(reader, objects, e);
      objects.reset(e);
    } else {
      qelaxRead(reader, env.ivAuxPtr, e);
    }
  } catch (int) {
    // The fatal error of a malformed stream.
  } catch (const QELMemoryException&) {
  }
  QELAXEnv::deactivate(e);
  return 0;
}
