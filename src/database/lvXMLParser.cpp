#include "database/lvXMLParser.h"

#include <string_view>
#include <utility>

#include "lib/lvStrUtils.h"

namespace {

const char* const SEndTagMismatch = "End tag \"%s\" does not match the start tag \"%s\".";
const char* const SAttrNameExpected = "Attribute name expected.";
const char* const SInvalidAttrNameChar = "Invalid character in the attribute name.";
const char* const SEqualsExpected = "Equals sign (\"=\") expected between attribute name and value.";
const char* const SQuoteExpected = "Opening quote character (single or double) expected.";
const char* const SSpaceOrCloseExpected = "White space or tag closing expected.";
const char* const SDoubleHyphenExpected = "Double-hyphen (\"--\") expected.";
const char* const SSyntaxError = "Syntax error.";
const char* const SInvalidTagNameChar = "Invalid character in the tag name.";
const char* const SRightBracketExpected = "Right angle bracket (\">\") expected.";
const char* const SNestedTooDeeply = "Elements are nested too deeply.";

const char* const kLineEnd = "\r\n";

TXMLFileOpener gFileOpener = nullptr;

bool IsBlankOrControl(char c)
{
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsNameChar(char c)
{
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string TrimControls(std::string_view text)
{
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

std::string TrimRightControls(const std::string& text)
{
  size_t last = text.size();
  while (last > 0 && IsBlankOrControl(text[last - 1])) --last;
  return text.substr(0, last);
}

bool HasVisibleText(const std::string& text)
{
  for (char c : text)
    if (!IsBlankOrControl(c)) return true;
  return false;
}

std::string ReplaceFirst(std::string text, const std::string& value)
{
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, value);
}

std::FILE* DefaultFileOpener(const std::string& fileName, bool create)
{
  if (create) std::remove(fileName.c_str());
  return std::fopen(fileName.c_str(), create ? "wb" : "rb");
}

std::FILE* OpenDocumentFile(const std::string& fileName, bool create)
{
  return (gFileOpener != nullptr ? gFileOpener : DefaultFileOpener)(fileName, create);
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFileHolder = std::unique_ptr<std::FILE, TFileCloser>;

// Reads to the end of the file; false on a read error (a folder, a failing disk) or a file
// too large for 32-bit positions.
bool ReadWholeFile(std::FILE* f, std::string& text)
{
  char buffer[16384];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    if (text.size() + got > static_cast<size_t>(INT32_MAX)) return false;
    text.append(buffer, got);
    if (got < sizeof buffer) return std::ferror(f) == 0;
  }
}

}  // namespace

void TPersistent::Assign(const TPersistent& source)
{
  source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& /*dest*/) const
{
  throw EConvertError("Cannot assign the object to an object of this class.");
}

TXMLTag* TXMLTagList::Add(std::unique_ptr<TXMLTag> tag)
{
  if (!tag) throw std::invalid_argument("TXMLTagList::Add: no tag");
  tag->parent_ = owner_;
  items_.push_back(std::move(tag));
  return items_.back().get();
}

void TXMLTagList::Clear()
{
  // Children are detached before their parent dies, so freeing a deep subtree never recurses.
  std::vector<std::unique_ptr<TXMLTag>> pending = std::move(items_);
  items_.clear();
  while (!pending.empty()) {
    std::unique_ptr<TXMLTag> tag = std::move(pending.back());
    pending.pop_back();
    for (auto& child : tag->children_.items_) pending.push_back(std::move(child));
    tag->children_.items_.clear();
  }
}

// The parser: one pass, one byte at a time, through a table of states.
class TXMLReader {
public:
  TXMLReader(TXMLTag& root, const std::string& text, TXMLElementSink* sink = nullptr)
      : root_(root), text_(text), sink_(sink)
  {
  }
  void Run();

private:
  // Raises the error `what` for the 1-based byte position p of the whole input.
  [[noreturn]] void Fail(const std::string& what, size_t p) const;
  void OpenElement(char nameChar, size_t pos);
  // The current element's start tag is complete.
  void StartTagEnded();
  // True when the current element's content goes to the sink rather than into it.
  bool Streams() const { return !open_.empty() && open_.back().Streams; }
  // True when the root has been closed and reading is over.
  bool CloseElement(size_t pos);
  // Makes the parent current; an element the sink was told of is reported ended, and freed
  // when its parent streams.
  void LeaveElement();

  // An element not yet closed, as far as the sink is concerned.
  struct TOpenElement {
    bool Reported;  // the root, or an element inside a streamed one
    bool Started;   // ElementStarted has been called
    bool Streams;
  };

  TXMLTag& root_;
  const std::string& text_;
  TXMLElementSink* sink_;
  std::vector<TOpenElement> open_;
  TXMLTag* current_ = nullptr;
  int depth_ = 0;
  int line_ = 1;
  int column_ = 0;
  std::string endName_;
};

void TXMLReader::Fail(const std::string& what, size_t p) const
{
  int line = 1;
  int position = 1;
  for (size_t i = 0; i + 1 < p && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      position = 1;
    } else if (text_[i] != '\r') {
      ++position;
    }
  }
  throw TXMLParserError(what + " Line " + std::to_string(line) + ", position " + std::to_string(position) + ".",
                        line, position);
}

void TXMLReader::OpenElement(char nameChar, size_t pos)
{
  const std::string name = LowerCaseFast(std::string(1, nameChar));
  if (current_ == nullptr) {
    root_.name_ = name;
    current_ = &root_;
    depth_ = 1;
  } else {
    if (depth_ >= XMLMaxDepth) Fail(SNestedTooDeeply, pos);
    auto tag = std::make_unique<TXMLTag>();
    tag->name_ = name;
    tag->Column = column_ - 1;
    tag->Line = line_;
    current_ = current_->children_.Add(std::move(tag));
    ++depth_;
  }
  open_.push_back({sink_ != nullptr && (open_.empty() || open_.back().Streams), false, false});
}

void TXMLReader::StartTagEnded()
{
  TOpenElement& element = open_.back();
  if (element.Reported && !element.Started) {
    element.Started = true;
    element.Streams = sink_->ElementStarted(*current_);
  }
}

void TXMLReader::LeaveElement()
{
  TXMLTag* element = current_;
  const TOpenElement state = open_.back();
  open_.pop_back();
  current_ = element == &root_ ? nullptr : element->parent_;
  --depth_;
  if (!state.Reported) return;
  // An unclosed start tag at the end of the text is complete as it stands.
  if (!state.Started) sink_->ElementStarted(*element);
  sink_->ElementEnded(*element);
  // Still open, it was the last node of its parent.
  if (current_ != nullptr) current_->children_.items_.pop_back();
}

bool TXMLReader::CloseElement(size_t pos)
{
  // Before the root there is no start tag at all: reported as a mismatch with an empty one.
  const std::string startName = current_ != nullptr ? current_->name_ : std::string();
  if (current_ == nullptr || !SameName(endName_, startName))
    Fail(ReplaceFirst(ReplaceFirst(SEndTagMismatch, endName_), startName), pos - endName_.size());
  // The root's own parent, if any, is not part of this document.
  const bool atRoot = current_ == &root_;
  LeaveElement();
  return atRoot;
}

// States: 0 text, 1 after "<", 2 tag name, 3 end-tag name, 4 waiting for the ">" that
// closes an element, 5 attribute name, 6 before "=", 7 before the opening quote, 8 value,
// 9 after a value, 10 after "<!", 11 after "<!-", 12 comment, 13 after the comment's "--",
// 14 processing instruction, 15 after its "?".
void TXMLReader::Run()
{
  int state = 0;
  std::string text;
  std::string attrName;
  std::string attrValue;
  char quote = 0;
  int hyphens = 0;
  char previous = 0;

  for (size_t i = 0; i < text_.size(); ++i) {
    const size_t pos = i + 1;
    const char raw = text_[i];
    if (raw == '\n') {
      ++line_;
      column_ = 0;
    } else if (raw != '\r') {
      ++column_;
    }
    const char c = raw == '\t' || raw == '\n' || raw == '\r' ? ' ' : raw;
    if (c == ' ' && previous == ' ' && state != 12 && state != 8) continue;
    previous = c;

    // A state that hands the byte on sets `again`; the byte is not counted twice.
    for (bool again = true; again;) {
      again = false;
      switch (state) {
        case 0:
          if (c == '<') {
            if (current_ != nullptr && !Streams()) {
              auto node = std::make_unique<TXMLTag>();
              node->Kind = xkText;
              node->Text = TrimControls(text);
              current_->children_.Add(std::move(node));
            }
            text.clear();
            state = 1;
          } else {
            text += c;
          }
          break;
        case 1:
          if (c == '!') {
            state = 10;
          } else if (c == '/') {
            endName_.clear();
            state = 3;
          } else if (c == '?') {
            state = 14;
          } else if (IsNameChar(c)) {
            OpenElement(c, pos);
            state = 2;
          } else {
            Fail(SInvalidTagNameChar, pos);
          }
          break;
        case 2:
        case 5:
        case 9:
          if (c == '/') {
            StartTagEnded();
            endName_ = current_->name_;
            state = 4;
          } else if (c == '>') {
            StartTagEnded();
            state = 0;
          } else if (state == 2) {
            if (c == ' ') {
              attrName.clear();
              state = 5;
            } else if (IsNameChar(c)) {
              current_->name_ += LowerCaseFast(std::string(1, c));
            } else {
              Fail(SInvalidTagNameChar, pos);
            }
          } else if (state == 5) {
            if (c == ' ' || c == '=') {
              if (attrName.empty()) Fail(SAttrNameExpected, pos);
              state = 6;
              again = true;
            } else if (IsNameChar(c)) {
              attrName += c;
            } else {
              Fail(SInvalidAttrNameChar, pos);
            }
          } else if (c == ' ') {
            attrName.clear();
            state = 5;
          } else {
            Fail(SSpaceOrCloseExpected, pos);
          }
          break;
        case 3:
          if (IsNameChar(c)) {
            endName_ += c;
          } else {
            state = 4;
            again = true;
          }
          break;
        case 4:
          if (c != '>') Fail(SRightBracketExpected, pos);
          if (CloseElement(pos)) return;
          state = 0;
          break;
        case 6:
          if (c == '=')
            state = 7;
          else if (c != ' ')
            Fail(SEqualsExpected, pos);
          break;
        case 7:
          if (c == '"' || c == '\'') {
            quote = c;
            attrValue.clear();
            state = 8;
          } else if (c != ' ') {
            Fail(SQuoteExpected, pos);
          }
          break;
        case 8:
          if (c == quote) {
            current_->Attributes.push_back(attrName + "=" + XmlUnescape(attrValue));
            state = 9;
          } else {
            attrValue += c;
          }
          break;
        case 10:
          if (c != '-') Fail(SSyntaxError, pos - 1);
          state = 11;
          break;
        case 11:
          if (c != '-') Fail(SDoubleHyphenExpected, pos - 1);
          text.clear();
          hyphens = 0;
          state = 12;
          break;
        case 12:
          text += raw;
          hyphens = raw == '-' ? hyphens + 1 : 0;
          if (hyphens == 2) state = 13;
          break;
        case 13:
          if (c != '>') Fail(SRightBracketExpected, pos);
          if (current_ != nullptr && !Streams()) {
            auto node = std::make_unique<TXMLTag>();
            node->Kind = xkComment;
            node->Text = text.substr(0, text.size() - 2);
            current_->children_.Add(std::move(node));
          }
          text.clear();
          state = 0;
          break;
        case 14:
          if (c == '?') state = 15;
          break;
        case 15:
          if (c != '>') Fail(SRightBracketExpected, pos);
          state = 0;
          break;
      }
    }
  }
  // An unclosed document: its open elements end where the text does.
  while (current_ != nullptr) LeaveElement();
}

void ReadXML(const std::string& text, TXMLElementSink& sink)
{
  TXMLTag root;
  TXMLReader(root, text, &sink).Run();
}

void TXMLTag::SetName(const std::string& name)
{
  name_ = LowerCaseFast(name);
}

void TXMLTag::Clear()
{
  name_.clear();
  Text.clear();
  Attributes.clear();
  children_.Clear();
  Kind = xkElement;
}

void TXMLTag::Parse(const std::string& text)
{
  // Read from a copy: the text may belong to this node or to one of the children Clear frees.
  const std::string input = text;
  Clear();
  Line = 0;
  Column = 0;
  TXMLReader(*this, input).Run();
}

std::string TXMLTag::AttributesText() const
{
  std::string result;
  for (const std::string& line : Attributes) {
    const std::string value = ValuePart(line);
    const char quote = value.find('"') != std::string::npos ? '\'' : '"';
    result += NamePart(line) + "=" + quote + XmlEscape(value, CharSet(std::string_view(&quote, 1))) + quote + " ";
  }
  return TrimControls(result);
}

std::string TXMLTag::GetXML(int depth) const
{
  std::string out;
  // Walked with a stack of its own: trees built in code may be deeper than any parsed one.
  struct TFrame {
    const TXMLTag* tag;
    int depth;
    int next;
  };
  std::vector<TFrame> open;
  auto indent = [](int d) { return std::string(static_cast<size_t>(d > 0 ? d : 0), '\t'); };
  auto write = [&](const TXMLTag& tag, int d) {
    if (tag.Kind == xkText) {
      if (HasVisibleText(tag.Text)) out += tag.Text + kLineEnd;
    } else if (tag.Kind == xkComment) {
      if (HasVisibleText(tag.Text)) out += "<!--" + tag.Text + "-->" + kLineEnd;
    } else if (!tag.name_.empty()) {
      const std::string start = TrimRightControls("<" + tag.name_ + " " + tag.AttributesText());
      if (tag.children_.Count() == 0) {
        out += indent(d) + start + "/>" + kLineEnd;
      } else {
        out += indent(d) + start + ">" + kLineEnd;
        open.push_back({&tag, d, 0});
      }
    }
  };
  write(*this, depth);
  while (!open.empty()) {
    TFrame& top = open.back();
    if (top.next < top.tag->children_.Count()) {
      const TXMLTag& child = *top.tag->children_[top.next++];
      write(child, top.depth + 1);  // may grow `open`, so `top` is not used after this
    } else {
      out += indent(top.depth) + "</" + top.tag->name_ + ">" + kLineEnd;
      open.pop_back();
    }
  }
  return out;
}

bool TXMLTag::LoadFromFile(const std::string& fileName)
{
  std::string text;
  {
    TFileHolder file(OpenDocumentFile(fileName, false));
    if (!file || !ReadWholeFile(file.get(), text)) return false;
  }
  Parse(text);
  return true;
}

bool TXMLTag::SaveToFile(const std::string& fileName) const
{
  if (name_.empty()) return false;
  const std::string xml = XML();
  std::FILE* file = OpenDocumentFile(fileName, true);
  if (file == nullptr) return false;
  const bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
  // Buffered bytes reach the file only at closing, so its result counts too.
  return std::fclose(file) == 0 && written;
}

void TXMLTag::Assign(const TPersistent& source)
{
  const auto* from = dynamic_cast<const TXMLTag*>(&source);
  if (from == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Copied aside first: the source may be this node, one of its descendants or ancestors.
  TXMLTag copy;
  copy.name_ = from->name_;
  copy.Attributes = from->Attributes;
  std::vector<std::pair<const TXMLTag*, TXMLTag*>> pending{{from, &copy}};
  while (!pending.empty()) {
    const auto [src, dst] = pending.back();
    pending.pop_back();
    for (const auto& child : src->children_.items_) {
      auto node = std::make_unique<TXMLTag>();
      node->name_ = child->name_;
      node->Attributes = child->Attributes;
      pending.emplace_back(child.get(), dst->children_.Add(std::move(node)));
    }
  }
  Clear();
  name_ = std::move(copy.name_);
  Attributes = std::move(copy.Attributes);
  children_.items_ = std::move(copy.children_.items_);
  copy.children_.items_.clear();
  for (auto& child : children_.items_) child->parent_ = this;
}

void SetXMLFileOpener(TXMLFileOpener opener)
{
  gFileOpener = opener;
}
