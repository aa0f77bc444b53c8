// libFuzzer target of the XML reader: whatever the bytes (stray brackets,
// unclosed tags, binary data, deep nesting, long names), reading ends with
// true or with the reader's own report and false. A fatal error (a thrown
// int) is not caught here, so the fuzzer reports it like a crash: no input
// may reach one.
//
// A tree that was read is also looked up by a path taken from the input,
// copied, written back as XML, and that text read again, so the tree
// operations and the writer see every shape the reader can build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "qelax_env.h"
#include "qelax_object.h"
#include "qelax_xmltag.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parse error reports would flood the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QELAXEnv* env = nullptr;
  QELAXObjPtr<QELAXXMLHandler> handler = createXMLHandler(env);
  handler->initRoot(env);
  std::istringstream in(text);
  handler->readXMLStream(in, env);

  // A path from the first bytes of the input, on the handler and the root.
  const std::string path = text.substr(0, text.find('\n') < 64 ? text.find('\n') : 64);
  if (path.find('\0') == std::string::npos) {
    if (handler->findTagByLongName(path.c_str(), env)) handler->getTagByLongName(path.c_str(), env);
    QELAXXMLTag* root = handler->getRoot();
    if (root->findTagByLongName(path.c_str(), env)) root->getTagByLongName(path.c_str(), env);
  }

  QELAXObjPtr<QELAXXMLHandler> copy = cloneObject(*handler, env);
  std::ostringstream written;
  copy->writeXML(written, env);
  std::ostringstream dump;
  copy->printTree(dump, env);

  QELAXObjPtr<QELAXXMLHandler> again = createXMLHandler(env);
  again->initRoot(env);
  std::istringstream back(written.str());
  again->readXMLStream(back, env);
  return 0;
}
