// The XML reader and writer behind every document of the installer: package databases,
// silent settings, installation state, the action log and plug-in configuration blocks.
// A small dialect only: no DTD, CDATA, namespaces, named entities or encodings; processing
// instructions are skipped. Text is single-byte; element names are kept in lower case
// (code page 1251 folding).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Raised when an object is asked to take a value it cannot take.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Base of everything that copies into and out of other persistent objects: tags and the
// objects bound to documents.
class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Asks `source` to assign itself to this object.
  virtual void Assign(const TPersistent& source);
  // Writes this object into `dest`; the base refuses with EConvertError.
  virtual void AssignTo(TPersistent& dest) const;
};

// Syntax error in a document. The message ends with " Line %d, position %d.".
class TXMLParserError : public std::runtime_error {
public:
  TXMLParserError(const std::string& message, int line, int position)
      : std::runtime_error(message), Line(line), Position(position) {}
  const int Line;
  const int Position;
};

enum TXMLTagKind : uint8_t { xkElement = 0, xkText = 1, xkComment = 2 };

// Most elements open at once that Parse accepts, the root included. Documents come from
// packages, and everything that walks a tree recursively relies on this bound.
constexpr int XMLMaxDepth = 256;

class TXMLTag;

// Child nodes in document order; owns them and sets their Parent to the owning tag.
class TXMLTagList {
public:
  explicit TXMLTagList(TXMLTag* owner) : owner_(owner) {}
  ~TXMLTagList() { Clear(); }
  TXMLTagList(const TXMLTagList&) = delete;
  TXMLTagList& operator=(const TXMLTagList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises std::out_of_range for a bad index.
  TXMLTag* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TXMLTag* operator[](int index) const { return Items(index); }
  TXMLTag* Owner() const { return owner_; }
  // Appends the node and returns it.
  TXMLTag* Add(std::unique_ptr<TXMLTag> tag);
  // Frees every node, however deep the subtrees are.
  void Clear();

private:
  friend class TXMLTag;
  friend class TXMLReader;  // frees streamed elements
  TXMLTag* owner_;
  std::vector<std::unique_ptr<TXMLTag>> items_;
};

// One node of a document: an element, a text or a comment.
class TXMLTag : public TPersistent {
public:
  TXMLTagKind Kind = xkElement;
  // One "name=value" line per attribute, in document order, values decoded; duplicate
  // names stay side by side.
  std::vector<std::string> Attributes;
  // Content of a text or comment node.
  std::string Text;
  // Column of the opening "<" and line of the first name character, both from 1; set by
  // the parser for every element but the root.
  int32_t Column = 0;
  int32_t Line = 0;

  TXMLTag() = default;
  ~TXMLTag() override = default;

  TXMLTag* Parent() const { return parent_; }
  TXMLTagList& Children() { return children_; }
  const TXMLTagList& Children() const { return children_; }

  const std::string& Name() const { return name_; }
  // Stores the name lower-cased through the code page 1251 table.
  void SetName(const std::string& name);

  // Empties name, text, attributes and children and makes the node an element. Line and
  // Column stay.
  void Clear();

  // Replaces the content by the tree read from `text`; this node becomes the root element.
  // Raises TXMLParserError on a syntax error and leaves the part read so far.
  void Parse(const std::string& text);

  // The node and its subtree as text, lines ended by CR LF, one tab per level of `depth`.
  std::string GetXML(int depth) const;
  std::string XML() const { return GetXML(0); }
  // The attributes as they stand in a start tag: name="value" pairs separated by blanks.
  std::string AttributesText() const;

  // False when the file cannot be opened or not all of it can be read; a syntax error
  // raises TXMLParserError.
  bool LoadFromFile(const std::string& fileName);
  // Replaces the file by XML; false for a nameless node or when not every byte is written.
  bool SaveToFile(const std::string& fileName) const;

  // From a TXMLTag: name, attributes and child nodes, recursively; Kind, Text, Line and
  // Column are not copied, so copied text and comment nodes become nameless elements
  // (which the writer leaves out). Any other source assigns itself to this tag.
  void Assign(const TPersistent& source) override;

private:
  friend class TXMLTagList;
  friend class TXMLReader;
  TXMLTag* parent_ = nullptr;
  TXMLTagList children_{this};
  std::string name_;
};

// Told of a document's elements while it is read, so that a large document need not be
// held whole (ReadXML).
class TXMLElementSink {
public:
  virtual ~TXMLElementSink() = default;
  // The start tag of the root, or of an element inside a streamed element, has been read:
  // name, attributes and position, no content yet. True streams the element: its text and
  // comments are dropped, and the elements in it are reported here in turn and freed once
  // they have ended. False keeps the element's content in it as Parse would.
  virtual bool ElementStarted(const TXMLTag& element) = 0;
  // An element reported by ElementStarted is complete. At the end of an unclosed document
  // the elements still open end, innermost first.
  virtual void ElementEnded(const TXMLTag& element) = 0;
};

// Reads `text` as Parse does, with the same errors, telling `sink` of its elements.
void ReadXML(const std::string& text, TXMLElementSink& sink);

// Opens a document file: for reading (others may read it but not write it) or, with
// `create`, a new empty file for writing after any existing file of the name, read-only
// or not, has been deleted. Returns nullptr on failure. The default uses std::remove and
// std::fopen, which cannot deny writes or reset attributes; the setup program installs
// the Windows opener (lib/lvDocumentFile.h) at start-up.
using TXMLFileOpener = std::FILE* (*)(const std::string& fileName, bool create);
// nullptr restores the default.
void SetXMLFileOpener(TXMLFileOpener opener);
