/*
 * Parses a Drive files.list search string into a list of terms and tests file metadata against
 * them, and separately cuts a JSON answer down to the members a field mask names. The query side
 * runs in two passes: tokenize splits the text into words, quoted texts and operators, ending with
 * an End token, then parse walks those tokens one term at a time and requires "and" between terms.
 * matches then requires every stored term to hold. The mask side parses the mask text recursively
 * into a tree of member names, and apply_mask walks the JSON alongside that tree. Bad input in
 * either part throws std::invalid_argument.
 */
#include "drive_query.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kestrin::emulator {

namespace {

// Kind End is pushed once, as the last token, so parse can look one token ahead and stop on it
// without checking the vector's size.
struct Token {
  enum class Kind { Word, Text, Op, End } kind;
  std::string text;
};

// Whitespace separates tokens and is dropped. Any character outside the handled set throws. For
// example, name contains 'a\'b' becomes Word "name", Word "contains", Text "a'b", End.
std::vector<Token> tokenize(const std::string &q) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '\'') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < q.size()) {
        if (q[i] == '\\') {
          if (i + 1 >= q.size() || (q[i + 1] != '\'' && q[i + 1] != '\\')) {
            throw std::invalid_argument("Invalid escape in query string");
          }
          text += q[i + 1];
          i += 2;
        } else if (q[i] == '\'') {
          closed = true;
          ++i;
          break;
        } else {
          text += q[i++];
        }
      }
      // Input such as 'abc reaches the end of the query without a closing quote.
      if (!closed) throw std::invalid_argument("Unterminated string in query");
      tokens.push_back({Token::Kind::Text, text});
    } else if (c == '=' || c == '{' || c == '}') {
      tokens.push_back({Token::Kind::Op, std::string(1, c)});
      ++i;
    } else if (c == '!' && i + 1 < q.size() && q[i + 1] == '=') {
      tokens.push_back({Token::Kind::Op, "!="});
      i += 2;
    } else if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      std::string word;
      while (i < q.size() && std::isalnum(static_cast<unsigned char>(q[i])) != 0) word += q[i++];
      tokens.push_back({Token::Kind::Word, word});
    } else {
      throw std::invalid_argument(std::string("Unexpected character in query: ") + c);
    }
  }
  tokens.push_back({Token::Kind::End, {}});
  return tokens;
}

}  // namespace

DriveQuery DriveQuery::parse(const std::string &q) {
  DriveQuery query;
  const std::vector<Token> tokens = tokenize(q);
  std::size_t at = 0;
  // The index is clamped to the last slot, so reading past the end keeps returning the End token
  // instead of leaving the vector; a short term then fails its own checks below.
  auto take = [&]() -> const Token & { return tokens[std::min(at++, tokens.size() - 1)]; };
  // An empty or all-blank query yields only End, so no terms are stored and matches accepts every
  // file.
  while (tokens[at].kind != Token::Kind::End) {
    const Token first = take();
    Term term;
    if (first.kind == Token::Kind::Text) {
      const Token in = take();
      const Token parents = take();
      if (in.kind != Token::Kind::Word || in.text != "in" || parents.text != "parents") {
        throw std::invalid_argument("Expected 'in parents' after a quoted id");
      }
      // The quoted id becomes the value; matches ignores op for this field.
      term = {"parents", "in", first.text, {}};
    } else if (first.kind == Token::Kind::Word && (first.text == "name" || first.text == "mimeType")) {
      const Token op = take();
      const Token value = take();
      const bool op_ok = op.kind == Token::Kind::Op || (op.kind == Token::Kind::Word && op.text == "contains");
      // mimeType takes = or != but not contains, and the right side must be a quoted text.
      if (!op_ok || value.kind != Token::Kind::Text || (first.text == "mimeType" && op.text == "contains")) {
        throw std::invalid_argument("Invalid condition on " + first.text);
      }
      term = {first.text, op.text, value.text, {}};
    } else if (first.kind == Token::Kind::Word && first.text == "trashed") {
      const Token op = take();
      const Token value = take();
      // The right side must be the bare word true or false, never a quoted text.
      if (op.kind != Token::Kind::Op || value.kind != Token::Kind::Word ||
          (value.text != "true" && value.text != "false")) {
        throw std::invalid_argument("Invalid condition on trashed");
      }
      term = {"trashed", op.text, value.text, {}};
    } else if (first.kind == Token::Kind::Word && first.text == "appProperties") {
      // appProperties has { key='k' and value='v' }
      const Token has = take();
      const Token open = take();
      const Token key_word = take();
      const Token key_eq = take();
      const Token key = take();
      const Token and_word = take();
      const Token value_word = take();
      const Token value_eq = take();
      const Token value = take();
      const Token close = take();
      // Exactly ten tokens are read in a fixed order; the braces are compared by text only, while
      // key and value must be quoted texts.
      const bool ok = has.kind == Token::Kind::Word && has.text == "has" && open.text == "{" &&
                      key_word.text == "key" && key_eq.text == "=" && key.kind == Token::Kind::Text &&
                      and_word.text == "and" && value_word.text == "value" && value_eq.text == "=" &&
                      value.kind == Token::Kind::Text && close.text == "}";
      if (!ok) throw std::invalid_argument("Invalid condition on appProperties");
      // The property name goes into key and the wanted value into value.
      term = {"appProperties", "has", value.text, key.text};
    } else {
      throw std::invalid_argument("Unsupported query term: " + first.text);
    }
    query.terms_.push_back(term);
    // After each term the next token must be End or "and". For example, "name = 'a' and" passes
    // "and", lands on End and throws, while "name = 'a' trashed = false" throws at the missing
    // "and".
    const Token &next = tokens[at];
    if (next.kind == Token::Kind::End) break;
    if (next.kind != Token::Kind::Word || next.text != "and") throw std::invalid_argument("Expected 'and'");
    ++at;
    if (tokens[at].kind == Token::Kind::End) throw std::invalid_argument("Query ends after 'and'");
  }
  return query;
}

bool DriveQuery::matches(const DriveFileInfo &file) const {
  // all_of over an empty term list is true, so a query with no terms matches everything.
  return std::all_of(terms_.begin(), terms_.end(), [&file](const Term &t) {
    if (t.field == "parents") {
      return std::find(file.parents.begin(), file.parents.end(), t.value) != file.parents.end();
    }
    // For example, trashed != true on an untrashed file: (false == true) is false, (op == "=") is
    // false, and false == false gives true.
    if (t.field == "trashed") return (file.trashed == (t.value == "true")) == (t.op == "=");
    if (t.field == "appProperties") {
      const auto it = file.app_properties.find(t.key);
      // The property must exist on the file and its value must match exactly; an absent key never
      // matches.
      return it != file.app_properties.end() && it->second == t.value;
    }
    // Only name and mimeType terms reach this point, since the other three fields returned above.
    const std::string &actual = t.field == "name" ? file.name : file.mime_type;
    // contains is a case-sensitive substring test; an empty literal matches every name.
    if (t.op == "contains") return actual.find(t.value) != std::string::npos;
    // Equality is flipped for !=, so name != 'a' holds for every name except exactly "a".
    return (actual == t.value) == (t.op == "=");
  });
}

namespace {

// A parsed mask: member name -> sub-mask (empty: the whole member).
struct Mask {
  // Set by a "*" entry at this level; it makes apply_mask keep the value whole, whatever else is
  // listed.
  bool all = false;
  // A member mapped to an empty Mask is kept whole; a non-empty one is cut further by its own
  // entries.
  std::map<std::string, Mask> members;
};

// Recursive descent over one shared index at; nested is true inside parentheses, where ')' ends
// this level and the end of the text is an error. For example, "nextPageToken, files(id, name)"
// gives nextPageToken with an empty sub-mask and files with sub-mask {id, name}.
Mask parse_mask(const std::string &text, std::size_t &at, bool nested) {
  Mask mask;
  std::string name;
  // Stores the name read so far with its sub-mask. Trailing blanks are trimmed here, while leading
  // ones are never appended, so " id " becomes "id".
  auto flush = [&](Mask sub) {
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())) != 0) name.pop_back();
    // Catches an empty entry, such as a leading comma, ",,", or "(id)" with no member name before
    // it.
    if (name.empty()) throw std::invalid_argument("Invalid field selection");
    // The sub-mask given with "*" is discarded.
    if (name == "*") {
      mask.all = true;
    } else {
      // A name listed twice keeps only the sub-mask given last.
      mask.members[name] = std::move(sub);
    }
    name.clear();
  };
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '(') {
      // The nested call has already consumed the matching ')'. Blanks and one comma after it are
      // skipped; if a ')' follows instead, continue lets the next pass close this level with an
      // empty name.
      flush(parse_mask(text, at, true));
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
      if (at < text.size() && text[at] == ',') ++at;
      else if (at < text.size() && text[at] == ')') continue;
    } else if (c == ')') {
      // A ')' at the top level has no '(' to match.
      if (!nested) throw std::invalid_argument("Invalid field selection: unbalanced ')'");
      if (!name.empty()) flush({});
      return mask;
    } else if (c == ',') {
      flush({});
    } else if (!(name.empty() && std::isspace(static_cast<unsigned char>(c)) != 0)) {
      name += c;
    }
  }
  // The text ended while a '(' was still open.
  if (nested) throw std::invalid_argument("Invalid field selection: missing ')'");
  // An empty mask text flushes nothing and gives an empty Mask, which apply_mask treats as keep
  // everything.
  if (!name.empty()) flush({});
  return mask;
}

// Arrays are mapped element by element with the same mask, so files(id) applies to each file
// object. Scalars are returned unchanged. Objects keep only the listed keys, in the value's own
// order; listed names the value lacks are simply absent from the result.
nlohmann::ordered_json apply_mask(const nlohmann::ordered_json &value, const Mask &mask) {
  if (mask.all || mask.members.empty()) return value;
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto &item : value) out.push_back(apply_mask(item, mask));
    return out;
  }
  if (!value.is_object()) return value;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto &[key, member] : value.items()) {
    const auto sub = mask.members.find(key);
    if (sub != mask.members.end()) out[key] = apply_mask(member, sub->second);
  }
  return out;
}

}  // namespace

// Parsing starts at index 0 at the top level, so a stray ')' or an unclosed '(' anywhere throws.
nlohmann::ordered_json apply_fields(const nlohmann::ordered_json &value, const std::string &fields) {
  std::size_t at = 0;
  return apply_mask(value, parse_mask(fields, at, false));
}

}  // namespace kestrin::emulator
