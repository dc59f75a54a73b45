/*
 * Exercises TXMLTag as a parser, a tree, a writer, a file format and a streaming reader, mostly
 * through tables of input text and expected output. DumpNode and Dump turn a tree into one line
 * per node, so each parse case compares a whole tree, positions and parent links included, with
 * one string. ParseError returns the error message and checks it against the exception's Line and
 * Position fields. TCountedTag::Alive counts live nodes across tests and is reset to zero wherever
 * it is checked. RecordingOpener, gOpenCalls and gOpenFails work only while a TOpenerGuard is
 * alive, because the guard resets them and removes the opener when it ends.
 */
#include <doctest/doctest.h>

#include "database/lvXMLParser.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// One line per node, two blanks per level: an element as its name, its attribute lines in
// brackets and @line:column; a text node in double quotes; a comment after "!".
// Parent links are checked on the way.
void DumpNode(const TXMLTag& tag, int level, std::string& out)
{
  // The root opens the dump with no line break, and every deeper node starts a new line, so a
  // single root prints as one line such as "a @0:0".
  if (level > 0) out += '\n';
  // Two blanks per level, so a grandchild at level 2 gets four blanks, as in "    \"two\"".
  out += std::string(static_cast<size_t>(level) * 2, ' ');
  if (tag.Kind == xkText) {
    // The quotes keep an empty text node visible as "", which the parser leaves between tags that
    // have nothing but white space between them.
    out += "\"" + tag.Text + "\"";
  } else if (tag.Kind == xkComment) {
    out += "!" + tag.Text;
  } else {
    out += tag.Name();
    // Each attribute is held as one "name=value" string, so it prints as [x=1].
    for (const std::string& line : tag.Attributes) out += " [" + line + "]";
    out += " @" + std::to_string(tag.Line) + ":" + std::to_string(tag.Column);
  }
  for (int i = 0; i < tag.Children().Count(); ++i) {
    const TXMLTag* child = tag.Children()[i];
    // Because this runs at each level, every Dump also checks the parent link of every node below
    // the root.
    CHECK(child->Parent() == &tag);
    DumpNode(*child, level + 1, out);
  }
}

std::string Dump(const TXMLTag& tag)
{
  std::string out;
  DumpNode(tag, 0, out);
  return out;
}

// Exceptions from Parse are not caught here, so cases given to DumpOf must parse without error.
std::string DumpOf(const std::string& document)
{
  TXMLTag tag;
  tag.Parse(document);
  return Dump(tag);
}

// The message of the error that parsing raises, or "(no error)".
std::string ParseError(const std::string& document)
{
  TXMLTag tag;
  try {
    tag.Parse(document);
  } catch (const TXMLParserError& e) {
    // The message must end with " Line L, position P." built from the exception's own fields, so
    // each error case checks the text and the numeric fields together.
    const std::string message = e.what();
    const std::string suffix = " Line " + std::to_string(e.Line) + ", position " + std::to_string(e.Position) + ".";
    CHECK(message.ends_with(suffix));
    return message;
  }
  return "(no error)";
}

// Levels of elements down the chain of each level's first child element.
int Depth(const TXMLTag& root)
{
  // The root counts as a level: a root whose first element child has no element children gives 2,
  // and text or comment children are passed over.
  int depth = 0;
  for (const TXMLTag* tag = &root; tag != nullptr; ++depth) {
    const TXMLTag* next = nullptr;
    for (int i = 0; i < tag->Children().Count() && next == nullptr; ++i)
      if (tag->Children()[i]->Kind == xkElement) next = tag->Children()[i];
    tag = next;
  }
  return depth;
}

std::string Repeat(const std::string& part, int count)
{
  std::string result;
  for (int i = 0; i < count; ++i) result += part;
  return result;
}

// Counts the nodes alive, to show that lists free what they own.
struct TCountedTag : TXMLTag {
  // Static and inline so that tests can reset it without a definition elsewhere. It goes up on
  // each construction and down on each destruction.
  static inline int Alive = 0;
  TCountedTag() { ++Alive; }
  // Overrides TXMLTag's destructor, so a list that deletes nodes through a base pointer still
  // lowers the count.
  ~TCountedTag() override { --Alive; }
};

// The list takes ownership of the new node. The returned raw pointer stays valid while the parent
// holds it, so calls can be nested to build deeper trees.
TXMLTag* AddElement(TXMLTag& parent, const std::string& name, std::vector<std::string> attributes = {})
{
  auto tag = std::make_unique<TXMLTag>();
  tag->SetName(name);
  tag->Attributes = std::move(attributes);
  return parent.Children().Add(std::move(tag));
}

TXMLTag* AddNode(TXMLTag& parent, TXMLTagKind kind, const std::string& text)
{
  auto tag = std::make_unique<TXMLTag>();
  tag->Kind = kind;
  tag->Text = text;
  return parent.Children().Add(std::move(tag));
}

// A folder of its own under the system's temporary folder, removed with everything in it.
struct TTempFolder {
  std::filesystem::path Path;
  TTempFolder()
  {
    // The steady-clock tick count gives each run its own folder name under the temporary
    // directory.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    Path = std::filesystem::temp_directory_path() / ("tvxml_" + std::to_string(stamp));
    std::filesystem::create_directories(Path);
  }
  ~TTempFolder()
  {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  // Copying is deleted so that only one object removes the folder.
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  std::string File(const std::string& name) const { return (Path / name).string(); }
};

std::string ReadBytes(const std::string& fileName)
{
  // Binary mode keeps "\r\n" exactly as written, so the bytes can be compared with XML().
  std::ifstream in(fileName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& fileName, const std::string& bytes)
{
  // Truncating replaces any earlier, longer content in the file.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct TOpenCall {
  std::string fileName;
  bool create;
};
// Globals because RecordingOpener is a free function with no state of its own. Each open call
// appends its arguments here, in order.
std::vector<TOpenCall> gOpenCalls;
// When set, the opener records the call and returns nullptr without touching the file.
bool gOpenFails = false;

std::FILE* RecordingOpener(const std::string& fileName, bool create)
{
  gOpenCalls.push_back({fileName, create});
  if (gOpenFails) return nullptr;
  // Any existing file is deleted first, so "wb" always creates it anew.
  if (create) std::remove(fileName.c_str());
  // Both modes are binary: write when creating, read otherwise.
  return std::fopen(fileName.c_str(), create ? "wb" : "rb");
}

struct TOpenerGuard {
  // Resets the recorded calls and the failure flag before installing the opener. The destructor
  // installs nullptr, so later tests no longer go through RecordingOpener.
  explicit TOpenerGuard(TXMLFileOpener opener)
  {
    gOpenCalls.clear();
    gOpenFails = false;
    SetXMLFileOpener(opener);
  }
  ~TOpenerGuard() { SetXMLFileOpener(nullptr); }
  TOpenerGuard(const TOpenerGuard&) = delete;
  TOpenerGuard& operator=(const TOpenerGuard&) = delete;
};

}  // namespace

TEST_CASE("documents parse into trees of elements, texts and comments")
{
  // One parse case: the input text and the tree that Dump should print for it.
  struct TCase {
    std::string document;
    std::string tree;
  };
  const TCase cases[] = {
      {"", " @0:0"},
      {"<a/>", "a @0:0"},
      {"<a></a>", "a @0:0\n  \"\""},
      {"<A><B/></a>", "a @0:0\n  \"\"\n  b @1:4\n  \"\""},
      {"<Ab></aB>", "ab @0:0\n  \"\""},
      {"<a x=\"1\"/><b/>", "a [x=1] @0:0"},
      {"<a/>< !! <<", "a @0:0"},
      {"<a x = '1' y=\"2\">", "a [x=1] [y=2] @0:0"},
      {"<a x>", "a @0:0"},
      {"<a x/>", "a @0:0"},
      {"<a x=\"1\" />", "a [x=1] @0:0"},
      {"<a\r\n\tx=\"1\"\r\n/>", "a [x=1] @0:0"},
      {"<a x=\"1\"   y=\"2\"/>", "a [x=1] [y=2] @0:0"},
      {"<a x=\"1\" x=\"2\"/>", "a [x=1] [x=2] @0:0"},
      {"<A X=\"1\"/>", "a [X=1] @0:0"},
      {"<a-1_B c_2-D=\"v\"/>", "a-1_b [c_2-D=v] @0:0"},
      {"<a v='say \"hi\"' w=\"it's\"/>", "a [v=say \"hi\"] [w=it's] @0:0"},
      {"<a v=\"<b>/=\"/>", "a [v=<b>/=] @0:0"},
      {"<a v=\"\"/>", "a [v=] @0:0"},
      // Values: line breaks arrive as blanks, inner blanks stay, the ends are trimmed.
      {"<a v=\" p\r\nq \"/>", "a [v=p  q] @0:0"},
      {"<a v=\"p\t\tq\"/>", "a [v=p  q] @0:0"},
      {"<a v=\"  x  y  \"/>", "a [v=x  y] @0:0"},
      // Character references in values.
      {"<a v=\"&#x41;BC\"/>", "a [v=ABC] @0:0"},
      {"<a v=\"&#x4a;&#x4B;\"/>", "a [v=JK] @0:0"},
      {"<a v=\"a&#x4;zb\"/>", "a [v=a\0b] @0:0"s},
      {"<a v=\"&#x4;z\"/>", "a [v=] @0:0"},
      {"<a v=\"&amp;&lt;&#X41;&#x41\"/>", "a [v=&amp;&lt;&#X41;&#x41] @0:0"},
      {"<a v=\"&#x26;#x41;\"/>", "a [v=&#x41;] @0:0"},
      {"<a v=\"&#x4&#x31;;\"/>", "a [v=A] @0:0"},
      {"<a v=\"&#x20;x&#x20;\"/>", "a [v=x] @0:0"},
      {"<a v=\"&#x22;&#x27;\"/>", "a [v=\"'] @0:0"},
      // Text: runs of white space collapse, the ends are trimmed, references stay.
      {"<a>x  y</a>", "a @0:0\n  \"x y\""},
      {"<a>x\ty</a>", "a @0:0\n  \"x y\""},
      {"<a>\r\n  x \r\n</a>", "a @0:0\n  \"x\""},
      {"<a>&amp; &lt;</a>", "a @0:0\n  \"&amp; &lt;\""},
      {"<a>one<b>two</b>three</a>", "a @0:0\n  \"one\"\n  b @1:7\n    \"two\"\n  \"three\""},
      {"<a>\x01x\x02</a>", "a @0:0\n  \"x\""},
      // Comments keep their bytes as written.
      {"<a><!-- c  d --></a>", "a @0:0\n  \"\"\n  ! c  d \n  \"\""},
      {"<a><!--\tx\r\n--></a>", "a @0:0\n  \"\"\n  !\tx\r\n\n  \"\""},
      {"<a><!-- a-b -->x</a>", "a @0:0\n  \"\"\n  ! a-b \n  \"x\""},
      {"<a><!----></a>", "a @0:0\n  \"\"\n  !\n  \"\""},
      // Before the root: text, comments and processing instructions are dropped.
      {"junk <!-- c --><?xml version=\"1.0\"?>\r\n<a/>", "a @0:0"},
      {"<a>x<?p q?>y</a>", "a @0:0\n  \"x\"\n  \"y\""},
      // Unclosed documents keep what was read.
      {"<a><b>text", "a @0:0\n  \"\"\n  b @1:4"},
      {"<a><b x=\"1", "a @0:0\n  \"\"\n  b @1:4"},
      {"<a><!-- open", "a @0:0\n  \"\""},
      // Lines and columns of elements; carriage returns do not count as columns.
      {"<r>\r\n\t<item/>\r\n  <x\r\ny=\"1\"/></r>",
       "r @0:0\n  \"\"\n  item @2:2\n  \"\"\n  x [y=1] @3:3\n  \"\""},
      {"<r><s>\n<t/></s></r>", "r @0:0\n  \"\"\n  s @1:4\n    \"\"\n    t @2:1\n    \"\"\n  \"\""},
  };
  // CAPTURE prints the document alongside any failing check, since the table has no other label.
  for (const TCase& c : cases) {
    CAPTURE(c.document);
    CHECK(DumpOf(c.document) == c.tree);
  }
}

TEST_CASE("syntax errors name the fault and where it is")
{
  struct TCase {
    std::string document;
    std::string message;
  };
  const TCase cases[] = {
      {"< a>", "Invalid character in the tag name. Line 1, position 2."},
      {"<a%>", "Invalid character in the tag name. Line 1, position 3."},
      {"<a><>", "Invalid character in the tag name. Line 1, position 5."},
      {"<a =1>", "Attribute name expected. Line 1, position 4."},
      {"<a x%=\"1\">", "Invalid character in the attribute name. Line 1, position 5."},
      {"<a x y=\"1\">", "Equals sign (\"=\") expected between attribute name and value. Line 1, position 6."},
      {"<a x\r\r%", "Equals sign (\"=\") expected between attribute name and value. Line 1, position 5."},
      {"<a x=1>", "Opening quote character (single or double) expected. Line 1, position 6."},
      {"<a x=>", "Opening quote character (single or double) expected. Line 1, position 6."},
      {"<a x=\"1\"y=\"2\">", "White space or tag closing expected. Line 1, position 9."},
      {"<!DOCTYPE x>", "Syntax error. Line 1, position 2."},
      {"<a><!x", "Syntax error. Line 1, position 5."},
      {"<!-x", "Double-hyphen (\"--\") expected. Line 1, position 3."},
      {"<!-- a -- b -->", "Right angle bracket (\">\") expected. Line 1, position 10."},
      {"<!-- x --x>", "Right angle bracket (\">\") expected. Line 1, position 10."},
      {"<?a?b?>", "Right angle bracket (\">\") expected. Line 1, position 5."},
      {"<a></a >", "Right angle bracket (\">\") expected. Line 1, position 7."},
      {"<a/ >", "Right angle bracket (\">\") expected. Line 1, position 4."},
      {"<a x=\"1\"/x", "Right angle bracket (\">\") expected. Line 1, position 10."},
      {"<a x/x", "Right angle bracket (\">\") expected. Line 1, position 6."},
      {"<a></b>", "End tag \"b\" does not match the start tag \"a\". Line 1, position 6."},
      {"<a></>", "End tag \"\" does not match the start tag \"a\". Line 1, position 6."},
      {"<A><B></Bx></A>", "End tag \"Bx\" does not match the start tag \"b\". Line 1, position 9."},
      {"<r>\r\n  <b>\r\n\t</c>\r\n</r>", "End tag \"c\" does not match the start tag \"b\". Line 3, position 4."},
      // An end tag before any start tag.
      {"</a>", "End tag \"a\" does not match the start tag \"\". Line 1, position 3."},
      {"<!-- x --></a>", "End tag \"a\" does not match the start tag \"\". Line 1, position 13."},
      {"<r>\n\n<a>\r\n  <b x=\"1\" =", "Attribute name expected. Line 4, position 12."},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.document);
    CHECK(ParseError(c.document) == c.message);
  }
}

TEST_CASE("a syntax error leaves the tree read so far")
{
  TXMLTag tag;
  // The error comes at the lone "=", after c and its attribute y were already stored.
  CHECK_THROWS_AS(tag.Parse("<a><b x=\"1\"/><c y=\"2\" ="), TXMLParserError);
  CHECK(Dump(tag) == "a @0:0\n  \"\"\n  b [x=1] @1:4\n  \"\"\n  c [y=2] @1:14");
}

TEST_CASE("parsing replaces the content and stays inside the parsed node")
{
  TXMLTag tag;
  // The kind, text and position set below are stale values that the second Parse must clear.
  tag.Parse("<old a=\"1\"><x/></old>");
  tag.Kind = xkText;
  tag.Text = "stale";
  tag.Line = 5;
  tag.Column = 6;
  tag.Parse("<new/>");
  // The old name, attribute and child are gone, and the position is back to 0:0.
  CHECK(Dump(tag) == "new @0:0");
  CHECK(tag.Text.empty());

  // A node inside a tree: whatever follows its document never reaches its parent.
  TXMLTag outer;
  outer.Parse("<outer><inner/></outer>");
  // Index 1 because index 0 is the empty text before <inner/>.
  TXMLTag* inner = outer.Children()[1];
  // Parsing stops once the inner document's root element closes, so "</outer><y/>" never reaches
  // the outer tree and the node keeps its parent.
  inner->Parse("<x></x></outer><y/>");
  CHECK(Dump(outer) == "outer @0:0\n  \"\"\n  x @0:0\n    \"\"\n  \"\"");
  CHECK(inner->Parent() == &outer);

  // The text may live in the node being parsed.
  TXMLTag self;
  self.Text = "<own/>";
  // The argument is the very string that Parse clears, so the result shows the document was read
  // correctly anyway.
  self.Parse(self.Text);
  CHECK(Dump(self) == "own @0:0");
  TXMLTag holder;
  holder.Parse("<h>\r\n</h>");
  holder.Children()[0]->Text = "<from-child x=\"1\"/>";
  // Here the text lives in a child node that the parse frees along with the rest of the old
  // content.
  holder.Parse(holder.Children()[0]->Text);
  CHECK(Dump(holder) == "from-child [x=1] @0:0");
}

TEST_CASE("nesting is bounded for documents, not for trees built in code")
{
  // XMLMaxDepth counts nested elements including the root.
  const int max = XMLMaxDepth;
  SUBCASE("as deep as allowed")
  {
    TXMLTag tag;
    tag.Parse(Repeat("<a>", max) + Repeat("</a>", max));
    CHECK(Depth(tag) == max);
  }
  SUBCASE("self-closing innermost element")
  {
    TXMLTag tag;
    // max-1 open tags plus a self-closing one reach exactly max levels, which is still allowed.
    CHECK_NOTHROW(tag.Parse(Repeat("<a>", max - 1) + "<a/>"));
  }
  SUBCASE("one level more")
  {
    const std::string message = ParseError(Repeat("<a>", max) + "<b/>");
    // Each "<a>" takes 3 bytes, so the "<" of "<b/>" is byte max*3+1 and its name, where the error
    // is reported, is byte max*3+2.
    CHECK(message == "Elements are nested too deeply. Line 1, position " + std::to_string(max * 3 + 2) + ".");
    TXMLTag tag;
    CHECK_THROWS_AS(tag.Parse(Repeat("<a>", max + 1)), TXMLParserError);
    // The tree keeps the max levels that were read before the error.
    CHECK(Depth(tag) == max);
  }
  SUBCASE("a hostile document")
  {
    TXMLTag tag;
    // A million open tags are stopped by the same depth limit.
    CHECK_THROWS_AS(tag.Parse(Repeat("<a>", 1000000)), TXMLParserError);
  }
  SUBCASE("siblings at the deepest level do not add up")
  {
    TXMLTag tag;
    // Each "<b/>" closes before the next one opens, so depth never goes past max.
    CHECK_NOTHROW(tag.Parse(Repeat("<a>", max - 1) + Repeat("<b/>", 1000)));
  }
}

TEST_CASE("deep trees built in code are copied, written and freed without recursion")
{
  const int depth = 200000;
  // All nodes except the plain root are TCountedTag, which is why depth-1 are alive.
  TCountedTag::Alive = 0;
  {
    TXMLTag root;
    root.SetName("a");
    TXMLTag* tail = &root;
    for (int i = 1; i < depth; ++i) {
      auto tag = std::make_unique<TCountedTag>();
      tag->SetName("a");
      tail = tail->Children().Add(std::move(tag));
    }
    CHECK(TCountedTag::Alive == depth - 1);

    TXMLTag copy;
    // Assign must copy a chain of 200000 levels, and leaving the block must free both the chain
    // and its copy.
    copy.Assign(root);
    CHECK(Depth(copy) == depth);
    CHECK(copy.Children()[0]->Parent() == &copy);
  }
  // Back to zero shows every counted node was destroyed when the tree went out of scope.
  CHECK(TCountedTag::Alive == 0);

  // Writing: indentation grows by one tab per level, so keep the text small.
  const int levels = 3000;
  TXMLTag root;
  root.SetName("a");
  std::string expected = "<a>\r\n";
  TXMLTag* tail = &root;
  for (int i = 1; i < levels; ++i) {
    tail = AddElement(*tail, "a");
    // The innermost element, at i = levels-1, has no children and is written self-closing.
    expected += std::string(static_cast<size_t>(i), '\t') + (i + 1 < levels ? "<a>\r\n" : "<a/>\r\n");
  }
  // End tags run from levels-2 down to the root, because the innermost element was self-closing
  // and has none.
  for (int i = levels - 2; i >= 0; --i) expected += std::string(static_cast<size_t>(i), '\t') + "</a>\r\n";
  CHECK(root.XML() == expected);
}

TEST_CASE("long names and values are read in linear time")
{
  const int n = 1000000;
  TXMLTag tag;
  // A name of a million bytes and 200000 six-byte references, each of which decodes to one "A".
  tag.Parse("<" + std::string(n, 'N') + " v=\"" + Repeat("&#x41;", n / 5) + "\"/>");
  // The name is stored lower-cased, so 'N' comes back as 'n'.
  CHECK(tag.Name() == std::string(n, 'n'));
  REQUIRE(tag.Attributes.size() == 1);
  CHECK(tag.Attributes[0] == "v=" + std::string(n / 5, 'A'));
}

TEST_CASE("trees are written back as text")
{
  struct TCase {
    std::string document;
    std::string xml;
  };
  // The writer ends every line with "\r\n" and indents elements one tab per level, while text and
  // comments start at column 0. Empty text nodes and the blank-only comment "<!--  -->" are not
  // written, and a value holding a double quote is written in single quotes. In the last case
  // 0x01, '&', 0x7F and 0xBF become references, while 0xC0 and 0xFF are written raw.
  const TCase cases[] = {
      {"", ""},
      {"<a/>", "<a/>\r\n"},
      {"<a></a>", "<a>\r\n</a>\r\n"},
      {"<A X='1'  y=\"\"/>", "<a X=\"1\" y=\"\"/>\r\n"},
      {"<a x=\"1\"><b y=\"2\">t  u</b><!-- c --><c/><!--  --></a>",
       "<a x=\"1\">\r\n\t<b y=\"2\">\r\nt u\r\n\t</b>\r\n<!-- c -->\r\n\t<c/>\r\n</a>\r\n"},
      {"<r><s><t>x</t></s></r>", "<r>\r\n\t<s>\r\n\t\t<t>\r\nx\r\n\t\t</t>\r\n\t</s>\r\n</r>\r\n"},
      {"<item a=\"x\" b='say \"hi\"'/>", "<item a=\"x\" b='say \"hi\"'/>\r\n"},
      {"<a v='&#x22;&#x27;'/>", "<a v='\"&#x27;'/>\r\n"},
      {"<a v=\"it's &#x3C;b&#x3E;\"/>", "<a v=\"it's <b>\"/>\r\n"},
      {"<a v=\"a&#x01;&amp;&#x7F;&#xBF;&#xC0;&#xFF;~\"/>",
       "<a v=\"a&#x01;&#x26;amp;&#x7F;&#xBF;\xC0\xFF~\"/>\r\n"},
  };
  for (const TCase& c : cases) {
    CAPTURE(c.document);
    TXMLTag tag;
    tag.Parse(c.document);
    CHECK(tag.XML() == c.xml);
    // What is written reads back as the same tree.
    TXMLTag again;
    // Writing, parsing and writing again must give identical text.
    again.Parse(c.xml);
    CHECK(again.XML() == c.xml);
  }
}

TEST_CASE("the writer's treatment of each node kind")
{
  TXMLTag root;
  CHECK(root.XML().empty());
  AddElement(root, "child");
  // Index-based check: a nameless root writes nothing, even with a named child.
  CHECK(root.XML().empty());  // nameless: nothing, children included

  root.SetName("r");
  AddNode(root, xkText, " keep  as is ");
  // White-space-only text is not written, while the text above is written byte for byte,
  // untrimmed.
  AddNode(root, xkText, " \t\r\n");
  // A comment of only white space is not written either.
  AddNode(root, xkComment, "\t");
  AddNode(root, xkComment, "x\ty");
  // An element with an empty name is left out of the output.
  AddElement(root, "");
  AddElement(*AddElement(root, "nest", {"k=v"}), "leaf");
  CHECK(root.XML() ==
        "<r>\r\n\t<child/>\r\n keep  as is \r\n<!--x\ty-->\r\n\t<nest k=\"v\">\r\n\t\t<leaf/>\r\n\t</nest>\r\n</r>\r\n");
  // GetXML(2) starts element indentation at two tabs, but text and comments still start at column
  // 0. The GetXML(-1) check below shows that levels below one get no tabs: root and child at none,
  // leaf at one.
  CHECK(root.GetXML(2) ==
        "\t\t<r>\r\n\t\t\t<child/>\r\n keep  as is \r\n<!--x\ty-->\r\n\t\t\t<nest k=\"v\">\r\n\t\t\t\t<leaf/>\r\n"
        "\t\t\t</nest>\r\n\t\t</r>\r\n");
  // A depth below zero indents nothing until its levels reach one.
  CHECK(root.GetXML(-1) ==
        "<r>\r\n<child/>\r\n keep  as is \r\n<!--x\ty-->\r\n<nest k=\"v\">\r\n\t<leaf/>\r\n</nest>\r\n</r>\r\n");

  TXMLTag text;
  text.Kind = xkText;
  text.Text = "hi";
  // A lone text node writes its text and a line break; as a comment, the same text goes between
  // "<!--" and "-->".
  CHECK(text.XML() == "hi\r\n");
  text.Kind = xkComment;
  CHECK(text.XML() == "<!--hi-->\r\n");

  // An element with only an empty text child still gets an end tag.
  TXMLTag withEmpty;
  withEmpty.SetName("e");
  AddNode(withEmpty, xkText, "");
  // The empty text is not written, yet its presence alone stops the element from being written
  // self-closing.
  CHECK(withEmpty.XML() == "<e>\r\n</e>\r\n");
}

TEST_CASE("attribute text escapes what a value cannot hold and picks the quote")
{
  struct TCase {
    std::vector<std::string> attributes;
    std::string text;
  };
  // Attributes are joined by single blanks. Values use double quotes unless they contain one. Then
  // they use single quotes, and a single quote inside becomes &#x27;. Tab, CR, LF, NUL and bytes
  // 0x7F through 0xBF become &#xHH;, and '&' becomes &#x26;, while '<' and '>' stay. An attribute
  // with no "=" gets an empty value.
  const TCase cases[] = {
      {{}, ""},
      {{"a=1"}, "a=\"1\""},
      {{"a=1", "b=x=y"}, "a=\"1\" b=\"x=y\""},
      {{"q=say \"hi\""}, "q='say \"hi\"'"},
      {{"q=it's \"x\""}, "q='it&#x27;s \"x\"'"},
      {{"q=it's"}, "q=\"it's\""},
      {{"v= x "}, "v=\" x \""},
      {{"v=\t\r\n"}, "v=\"&#x09;&#x0D;&#x0A;\""},
      {{"v=a\0b"s}, "v=\"a&#x00;b\""},
      {{"v=<>&%$#;"}, "v=\"<>&#x26;%$#;\""},
      {{"v=\x7E\x7F\x80\xA8\xBF\xC0\xDF\xE0\xFF"}, "v=\"~&#x7F;&#x80;&#xA8;&#xBF;\xC0\xDF\xE0\xFF\""},
      {{"flag"}, "flag=\"\""},
      {{"e="}, "e=\"\""},
  };
  for (const TCase& c : cases) {
    TXMLTag tag;
    tag.Attributes = c.attributes;
    CAPTURE(c.text);
    CHECK(tag.AttributesText() == c.text);
  }

  // Every byte survives the way out and back in, apart from blanks and control bytes at the ends.
  std::string all;
  // Bytes 1 through 255, each taken once.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  // The 'x' at each end keeps the value trimming from reaching the bytes under test.
  all = "x" + all + "x";
  TXMLTag tag;
  tag.SetName("a");
  tag.Attributes = {"v=" + all};
  TXMLTag again;
  // XML() needs the name set above, since a nameless node writes nothing.
  again.Parse(tag.XML());
  REQUIRE(again.Attributes.size() == 1);
  CHECK(again.Attributes[0] == "v=" + all);
}

TEST_CASE("names are kept in lower case through the code page 1251 table")
{
  // Upper-case letter, lower-case letter.
  const int pairs[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
                          {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
                          {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  // Starts as identity. ASCII A-Z and 0xC0-0xDF then move up by 32, so 'A' (0x41) maps to 0x61 and
  // 0xC0 to 0xE0, and the listed pairs override single bytes.
  int expected[256];
  for (int b = 0; b < 256; ++b) expected[b] = b;
  for (int b = 'A'; b <= 'Z'; ++b) expected[b] = b + 32;
  for (int b = 0xC0; b <= 0xDF; ++b) expected[b] = b + 32;
  for (const auto& p : pairs) expected[p[0]] = p[1];

  std::string all;
  std::string lower;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
    lower += static_cast<char>(expected[b]);
  }
  TXMLTag tag;
  // All 256 bytes, NUL included, go through SetName as one name.
  tag.SetName(all);
  CHECK(tag.Name() == lower);
  // Traced through the table: 0xC0 to 0xE0, 0xD7 to 0xF7 and 0xDF to 0xFF by the +32 range, 0xA8
  // to 0xB8 by the pairs, 'M' to 'm', and 0xB5 unchanged because no rule covers it.
  tag.SetName("\xC0\xD7\xDF\xA8 Mixed\xB5");
  CHECK(tag.Name() == "\xE0\xF7\xFF\xB8 mixed\xB5");
}

TEST_CASE("tag lists own their nodes")
{
  TCountedTag::Alive = 0;
  {
    TXMLTag root;
    // The list knows its owning node, and a node created on its own has no parent.
    CHECK(root.Children().Owner() == &root);
    CHECK(root.Parent() == nullptr);
    // Add sets the new node's parent to the list's owner and returns the node it now owns.
    TXMLTag* first = root.Children().Add(std::make_unique<TCountedTag>());
    TXMLTag* second = root.Children().Add(std::make_unique<TCountedTag>());
    second->Children().Add(std::make_unique<TCountedTag>());
    CHECK(root.Children().Count() == 2);
    CHECK(root.Children()[0] == first);
    CHECK(root.Children().Items(1) == second);
    CHECK(first->Parent() == &root);
    CHECK(second->Children()[0]->Parent() == second);
    // Indexing checks both ends and throws std::out_of_range for 2 (one past the end) and for -1.
    CHECK_THROWS_AS(root.Children()[2], std::out_of_range);
    CHECK_THROWS_AS(root.Children()[-1], std::out_of_range);
    // A null node is refused with std::invalid_argument rather than stored.
    CHECK_THROWS_AS(root.Children().Add(nullptr), std::invalid_argument);
    CHECK(TCountedTag::Alive == 3);

    // Clear deletes the nodes it holds, grandchildren included, so all three counted nodes die.
    root.Children().Clear();
    CHECK(root.Children().Count() == 0);
    CHECK(TCountedTag::Alive == 0);

    // Add returns the added node, so calls chain to build a grandchild in one line.
    root.Children().Add(std::make_unique<TCountedTag>())->Children().Add(std::make_unique<TCountedTag>());
    CHECK(TCountedTag::Alive == 2);
  }
  CHECK(TCountedTag::Alive == 0);
}

TEST_CASE("Clear empties the node but keeps its position")
{
  TCountedTag::Alive = 0;
  TXMLTag tag;
  tag.Parse("<a x=\"1\">t</a>");
  tag.Children().Add(std::make_unique<TCountedTag>());
  tag.Kind = xkComment;
  tag.Text = "c"s;  // from a const char*, i686 g++ 12 warns falsely (-Wrestrict)
  tag.Line = 3;
  tag.Column = 4;
  // Clear resets the kind to element and empties name, text, attributes and children, which
  // deletes the counted child.
  tag.Clear();
  CHECK(tag.Kind == xkElement);
  CHECK(tag.Name().empty());
  CHECK(tag.Text.empty());
  CHECK(tag.Attributes.empty());
  CHECK(tag.Children().Count() == 0);
  CHECK(TCountedTag::Alive == 0);
  // The position is the one thing Clear keeps.
  CHECK(tag.Line == 3);
  CHECK(tag.Column == 4);
}

namespace {

// Writes itself into a tag, as objects bound to documents do.
struct TNamer : TPersistent {
  // For a TXMLTag target it sets the name and appends an attribute; any other target goes to the
  // base AssignTo.
  void AssignTo(TPersistent& dest) const override
  {
    auto* tag = dynamic_cast<TXMLTag*>(&dest);
    if (tag == nullptr) {
      TPersistent::AssignTo(dest);
      return;
    }
    // SetName lower-cases, so the tag ends up named "named".
    tag->SetName("Named");
    tag->Attributes.push_back("by=namer");
  }
};

// Has no AssignTo override, so it cannot write itself into a tag, and Assign into it from a tag
// fails.
struct TMute : TPersistent {};

}  // namespace

TEST_CASE("Assign copies names, attributes and children but not kinds, texts or positions")
{
  const std::string document = "<Root a=\"1\" b=\"2\"><x b=\"2\">t<!--c--></x><y/></root>";
  TXMLTag source;
  source.Parse(document);
  // Kept so the source can be shown unchanged after the copy.
  const std::string sourceDump = Dump(source);

  TXMLTag dest;
  dest.Parse("<old z=\"9\"><q/></old>");
  dest.Kind = xkText;
  dest.Text = "old";
  dest.Line = 7;
  dest.Column = 9;
  // The old child <q/> is replaced, while dest's own position 7:9 stays.
  dest.Assign(source);

  // Every text and comment child arrives as a nameless element with no text, and every copied node
  // sits at 0:0.
  CHECK(Dump(dest) ==
        "root [a=1] [b=2] @7:9\n"
        "   @0:0\n"
        "  x [b=2] @0:0\n"
        "     @0:0\n"
        "     @0:0\n"
        "     @0:0\n"
        "   @0:0\n"
        "  y @0:0\n"
        "   @0:0");
  CHECK(dest.Text.empty());
  // Nameless copies are not written, so x, which has children, still gets an end tag but no
  // content.
  CHECK(dest.XML() == "<root a=\"1\" b=\"2\">\r\n\t<x b=\"2\">\r\n\t</x>\r\n\t<y/>\r\n</root>\r\n");
  CHECK(Dump(source) == sourceDump);

  SUBCASE("from itself")
  {
    const std::string before = Dump(dest);
    // Assigning a node to itself leaves its dump unchanged.
    dest.Assign(dest);
    CHECK(Dump(dest) == before);
  }
  SUBCASE("from its own child")
  {
    // The source lives among the children being replaced, yet x's name, attributes and three
    // children all arrive.
    dest.Assign(*dest.Children()[1]);
    CHECK(Dump(dest) == "x [b=2] @7:9\n   @0:0\n   @0:0\n   @0:0");
  }
  SUBCASE("from its own parent")
  {
    // Index 3: empty text, x, empty text, y.
    TXMLTag* y = dest.Children()[3];
    y->Assign(dest);
    CHECK(y->Parent() == &dest);
    // y keeps its place in dest and receives dest as it was before the copy, so the inner y shows
    // no children.
    CHECK(Dump(*y) ==
          "root [a=1] [b=2] @0:0\n"
          "   @0:0\n"
          "  x [b=2] @0:0\n"
          "     @0:0\n"
          "     @0:0\n"
          "     @0:0\n"
          "   @0:0\n"
          "  y @0:0\n"
          "   @0:0");
  }
  SUBCASE("from an object that writes itself into tags")
  {
    // The attribute is appended to the existing a and b, and the name is lower-cased.
    dest.Assign(TNamer());
    CHECK(dest.Name() == "named");
    CHECK(dest.Attributes == std::vector<std::string>{"a=1", "b=2", "by=namer"});
  }
  SUBCASE("from an object that cannot")
  {
    // Fails with EConvertError and leaves the name as it was.
    CHECK_THROWS_AS(dest.Assign(TMute()), EConvertError);
    CHECK(dest.Name() == "root");
  }
  SUBCASE("into an object that cannot take a tag")
  {
    TMute mute;
    CHECK_THROWS_AS(mute.Assign(source), EConvertError);
  }
}

TEST_CASE("documents are saved to files and loaded from them")
{
  TTempFolder folder;
  const std::string document = "<?xml version=\"1.0\"?>\r\n<db v=\"1\">\r\n\t<item n='a \"b\"'/>\r\n\t<!-- c -->\r\n</db>";
  TXMLTag tag;
  tag.Parse(document);
  // The expected file content: what the parsed tree writes back, not the original document.
  const std::string xml = tag.XML();

  SUBCASE("round trip")
  {
    const std::string file = folder.File("db.xml");
    // SaveToFile reports success as a bool, and the file holds exactly the bytes of XML().
    REQUIRE(tag.SaveToFile(file));
    CHECK(ReadBytes(file) == xml);
    TXMLTag loaded;
    REQUIRE(loaded.LoadFromFile(file));
    CHECK(loaded.XML() == xml);
    CHECK(Dump(loaded) == "db [v=1] @0:0\n  \"\"\n  item [n=a \"b\"] @2:2\n  \"\"\n  ! c \n  \"\"");
  }
  SUBCASE("an existing file is replaced, not overwritten in place")
  {
    const std::string file = folder.File("old.xml");
    WriteBytes(file, std::string(10000, 'z'));
    // The new content is far shorter than the 10000 bytes already there, and none of the old bytes
    // remain.
    REQUIRE(tag.SaveToFile(file));
    CHECK(ReadBytes(file) == xml);
  }
  SUBCASE("a nameless node is not saved")
  {
    const std::string file = folder.File("none.xml");
    TXMLTag empty;
    // A nameless root writes nothing, so saving fails and no file is created, even after adding a
    // child.
    CHECK_FALSE(empty.SaveToFile(file));
    CHECK_FALSE(std::filesystem::exists(file));
    AddNode(empty, xkText, "text");
    CHECK_FALSE(empty.SaveToFile(file));
    CHECK_FALSE(std::filesystem::exists(file));
  }
  SUBCASE("missing files and folders")
  {
    TXMLTag loaded;
    loaded.Parse("<keep/>");
    // A failed load leaves the node's earlier content in place.
    CHECK_FALSE(loaded.LoadFromFile(folder.File("missing.xml")));
    CHECK(loaded.Name() == "keep");
    // A folder path fails to load like a missing file.
    CHECK_FALSE(loaded.LoadFromFile(folder.Path.string()));
    CHECK_FALSE(tag.SaveToFile(folder.File("no-such-folder/db.xml")));
    CHECK_FALSE(tag.SaveToFile(""));
  }
  SUBCASE("an empty file is an empty document")
  {
    const std::string file = folder.File("empty.xml");
    WriteBytes(file, "");
    TXMLTag loaded;
    loaded.Parse("<old/>");
    // An empty file loads successfully and replaces <old/> with an empty, nameless root.
    CHECK(loaded.LoadFromFile(file));
    CHECK(Dump(loaded) == " @0:0");
  }
  SUBCASE("a file larger than one read")
  {
    TXMLTag big;
    big.SetName("big");
    // About 20 bytes per item line makes a file of roughly 400 kilobytes.
    for (int i = 0; i < 20000; ++i) AddElement(big, "item", {"n=" + std::to_string(i)});
    const std::string file = folder.File("big.xml");
    REQUIRE(big.SaveToFile(file));
    TXMLTag loaded;
    REQUIRE(loaded.LoadFromFile(file));
    CHECK(loaded.XML() == big.XML());
  }
  SUBCASE("syntax errors in a file propagate")
  {
    const std::string file = folder.File("bad.xml");
    WriteBytes(file, "<a>\r\n<b x=1/></a>");
    TXMLTag loaded;
    try {
      loaded.LoadFromFile(file);
      FAIL("no error raised");
    } catch (const TXMLParserError& e) {
      CHECK(std::string(e.what()) == "Opening quote character (single or double) expected. Line 2, position 6.");
    }
    // As with Parse, the tree read before the error stays.
    CHECK(loaded.Name() == "a");
  }
  SUBCASE("files are opened through the installed opener")
  {
    // One save and one load should each open the file once: first with create set, then without.
    TOpenerGuard guard(RecordingOpener);
    const std::string file = folder.File("hooked.xml");
    REQUIRE(tag.SaveToFile(file));
    TXMLTag loaded;
    REQUIRE(loaded.LoadFromFile(file));
    REQUIRE(gOpenCalls.size() == 2);
    CHECK(gOpenCalls[0].fileName == file);
    CHECK(gOpenCalls[0].create);
    CHECK(gOpenCalls[1].fileName == file);
    CHECK_FALSE(gOpenCalls[1].create);

    // With the opener failing, both calls return false, and each still makes exactly one recorded
    // open.
    gOpenFails = true;
    CHECK_FALSE(tag.SaveToFile(file));
    CHECK_FALSE(loaded.LoadFromFile(file));
    CHECK(gOpenCalls.size() == 4);
  }
}

namespace {

// Streams the root and the elements named "s…"; records what the reader reports, each
// element as Dump shows it at that moment.
struct TRecordingSink : TXMLElementSink {
  // One entry per report, with each element dumped as it stands at that moment.
  std::vector<std::string> Log;
  // Returning true streams the element: its child elements are reported one by one and nothing
  // under it is kept. Returning false keeps its whole subtree, which is reported only at its end.
  bool ElementStarted(const TXMLTag& element) override
  {
    Log.push_back("start " + Dump(element));
    // True for the root (no parent) and for names starting with "s". Names arrive lower-cased.
    return element.Parent() == nullptr || element.Name().starts_with("s");
  }
  void ElementEnded(const TXMLTag& element) override { Log.push_back("end " + Dump(element)); }
};

std::vector<std::string> Stream(const std::string& document)
{
  TRecordingSink sink;
  // Reports go to the sink as elements open and close. Errors propagate as TXMLParserError.
  ReadXML(document, sink);
  return sink.Log;
}

}  // namespace

TEST_CASE("a streamed document reports its elements in turn and keeps only what is not streamed")
{
  // Start reports carry attributes but no children. k is not streamed, so s1 inside it is never
  // reported and appears in k's end dump. Streamed s2 and r end with no children kept. k2 inside
  // s2 is reported with its own subtree, and <after/> past the root is ignored.
  CHECK(Stream("<r a=\"1\"><!--c-->text<k x=\"2\"><s1/>t</k><s2 y='3'>u<k2><i/></k2><!--x--><s3/></s2></r>"
               "<after/>") ==
        std::vector<std::string>{
            "start r [a=1] @0:0",
            "start k [x=2] @1:22",
            "end k [x=2] @1:22\n  \"\"\n  s1 @1:31\n  \"t\"",
            "start s2 [y=3] @1:41",
            "start k2 @1:52",
            "end k2 @1:52\n  \"\"\n  i @1:56\n  \"\"",
            "start s3 @1:73",
            "end s3 @1:73",
            "end s2 [y=3] @1:41",
            "end r [a=1] @0:0",
        });
  // Unclosed: the open elements end innermost first, a start tag cut short as it stands.
  CHECK(Stream("<r><s1 a=\"1\"><k><i/>") ==
        std::vector<std::string>{"start r @0:0", "start s1 [a=1] @1:4", "start k @1:14", "end k @1:14\n  \"\"\n  i @1:17",
                                 "end s1 [a=1] @1:4", "end r @0:0"});
  // The cut-off start tag ends with only its complete attribute a; the unfinished b is dropped.
  CHECK(Stream("<r><s1 a=\"1\" b") ==
        std::vector<std::string>{"start r @0:0", "start s1 [a=1] @1:4", "end s1 [a=1] @1:4", "end r @0:0"});
  // With no root element nothing is reported.
  CHECK(Stream("<!-- nothing -->").empty());
}

TEST_CASE("a streamed document fails as its tree would")
{
  // Errors inside non-streamed, streamed and unfinished elements alike.
  for (const std::string document : {"<r><s1><k x=\"1\"><i y=></k></s1></r>", "<r><s1><s2></s3></s1></r>",
                                     "<r>\r\n<s1 a='1'\r\n  =b>", "<r><k><s1></k>", "<r><s1><!-x"}) {
    CAPTURE(document);
    // The expected message is whatever Parse raises for the same text, so streaming must fail at
    // the same place with the same words.
    const std::string expected = ParseError(document);
    REQUIRE(expected != "(no error)");
    TRecordingSink sink;
    try {
      ReadXML(document, sink);
      FAIL("no error");
    } catch (const TXMLParserError& e) {
      CHECK(e.what() == expected);
    }
  }
}
