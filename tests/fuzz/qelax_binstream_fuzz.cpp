// libFuzzer target of the binary object reader: whatever the bytes, reading
// ends normally or in the fatal error of the streams (a thrown int), never
// in a crash, a hang or an allocation the bytes do not justify.
//
// Input: byte 0 chooses the source (bit 0: a source that cannot tell its
// size) and what is read (bits 1-2: an owned object of the registered type
// chosen by byte 1, whose body is the rest; an owned object, an array of
// owned objects or an environment record straight from the rest). Naming
// the type through byte 1 lets the fuzzer reach the member bodies of every
// registered class without guessing type names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "qelax_binstream.h"
#include "qelax_blob.h"
#include "qelax_env.h"
#include "qelax_envtable.h"
#include "qelax_objrw.h"
#include "qelax_support.h"
#include "qelax_typename.h"

namespace {

// A source over the input that cannot tell how many bytes are left.
class UnsizedBlob : public QELBlobReader {
 public:
  explicit UnsizedBlob(const std::string& bytes) : ivIn(bytes) {}
  void sync() override {}
  int32_t readStatus() override { return (ivIn.eof() || ivIn.fail()) ? 1 : 0; }
  const char* queryText() override { return ""; }
  int64_t queryInteger() override { return 0; }
  int64_t bytesLeft() override { return -1; }
  size_t readBytes(char* buffer, size_t n) override {
    ivIn.read(buffer, std::streamsize(n));
    return size_t(ivIn.gcount());
  }

 private:
  std::istringstream ivIn;
};

std::string typedPrefix(uint8_t selector) {
  const int32_t count = QELAXTypeNameAux::nameCount();
  if (count < 1) return std::string();
  const QELAXTypeName* type = QELAXTypeName::typeNameAt(1 + selector % count);
  const char* name = type != nullptr ? type->name() : nullptr;
  if (name == nullptr) return std::string();
  std::ostringstream out;
  QELStreamBlobWriter blob(out);
  QELAXBinObjWriter writer(0, blob);
  QELAXEnv* env = nullptr;
  writer.writeObjectType(AX2AscString(name), env);
  return out.str();
}

void readInput(QELBlobReader& blob, int what, QELAXEnv& env, QELAXEnv*& e) {
  QELAXBinObjReader reader(blob);
  switch (what) {
    case 0:
    case 1: {
      QELAXObjPtr<QELAXObject> object;
      qelaxRead(reader, object, e);
      object.reset(e);
      break;
    }
    case 2: {
      QELAXArray<QELAXObjPtr<QELAXObject>> objects;
      qelaxRead(reader, objects, e);
      objects.reset(e);
      break;
    }
    default:
      qelaxRead(reader, env.ivAuxPtr, e);
      break;
  }
  // Whatever follows is read as bare tokens up to the end of the data.
  for (;;) {
    reader.setState(QELAXObjReader::kNoToken);
    reader.keywordMatches(QELAX_KWD(EndObject), e);
    if (reader.getState() == QELAXObjReader::kEndOfInput) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The fatal errors' reports would flood the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool unsized = (data[0] & 1) != 0;
  const int what = (data[0] >> 1) & 3;
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (what == 0) bytes = typedPrefix(data[1]) + bytes;

  QELAXEnv env;
  QELAXEnv* e = &env;
  QELAXEnv::activate(e);
  try {
    if (unsized) {
      UnsizedBlob blob(bytes);
      readInput(blob, what, env, e);
    } else {
      std::istringstream in(bytes);
      QELStreamBlobReader blob(in);
      readInput(blob, what, env, e);
    }
  } catch (int) {
    // The fatal error of a malformed stream.
  } catch (const QELMemoryException&) {
  }
  QELAXEnv::deactivate(e);
  return 0;
}
