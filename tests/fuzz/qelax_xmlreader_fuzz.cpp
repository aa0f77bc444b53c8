// libFuzzer target of the XML reader: whatever the bytes (stray brackets,
// unclosed tags, binary data, deep nesting, long names), reading ends with
// true or with the reader's own report and false. A fatal error (a thrown
// int) is not caught here, so the fuzzer reports it like a crash: no input
// may reach one.
//
// A tree that was read is also looked up by a path taken from the input,
// copied, written back as XML, and that text read again, so the tree
// operations and the writer see every shape the reader can build. The text
// read again must give the same tree, unless the input held what the
// writer does not carry over: a value of the root (text outside every
// element) or a numeric character reference (which may give a control
// character, a blank inside a name or a '/'). The reader takes control
// bytes and bytes from 0x80 on as blanks and joins the words of a name, so
// "&", blanks, then "#" make a reference too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  const bool read = handler->readXMLStream(in, env);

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
  const bool readAgain = again->readXMLStream(back, env);
  std::string unblanked;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80) {
      unblanked.push_back(c);
    }
  }
  if (read && unblanked.find("&#") == std::string::npos &&
      handler->getRoot()->getValue().text.length() == 0) {
    std::ostringstream dumpAgain;
    again->printTree(dumpAgain, env);
    // An empty tree writes an empty text, which reads as an empty tree.
    if (dumpAgain.str() != dump.str() || !readAgain) std::abort();
  }
  return 0;
}
