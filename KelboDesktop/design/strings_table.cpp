/*
 * Turns the bytes of a strings file into key and value entries, or into a single fault. read()
 * checks that the file exists and its size, then hands the bytes to parse(), which settles the
 * encoding, decodes to a QString and runs Parser over it once. The parsing steps share a cursor, a
 * line counter and the pending fault: a step that fails records the fault and returns false, and
 * run() then drops the entries gathered so far.
 */
#include "design/strings_table.h"

#include <QFile>
#include <QStringDecoder>

#include <system_error>

namespace design {
namespace {

StringsTable faulty(int line, QString message) {
  StringsTable table;
  table.fault = StringsTableFault{line, std::move(message)};
  return table;
}

// The line, from 1, of the first line of `bytes` that is not UTF-8; 0 when
// all are.
int firstLineNotUtf8(const QByteArray& bytes) {
  int line = 1;
  // A line feed byte never occurs inside a multi-byte UTF-8 sequence, so the split cannot cut a
  // character. A fresh stateless decoder for each line also reports a sequence that breaks off at
  // the line's end.
  for (const QByteArray& text : bytes.split('\n')) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(text));
    // decode() is lazy: the conversion to QString above is what runs it and sets the error flag.
    if (decoder.hasError()) return line;
    ++line;
  }
  return 0;
}

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(const QString& text) : text_(text) {}

  // The steps of an entry are joined by ||, so the first to fail ends the loop with its fault
  // recorded. The text may end only where a new key could start; ending anywhere else makes a step
  // fail.
  StringsTable run() {
    StringsTable table;
    while (skipSpaceAndComments()) {
      if (atEnd()) return table;
      StringsEntry entry;
      entry.line = line_;
      if (!quoted("a quoted key", entry.key) || !skipSpaceAndComments() || !expect('=') ||
          !skipSpaceAndComments() || !quoted("a quoted value", entry.value) ||
          !skipSpaceAndComments() || !expect(';')) {
        break;
      }
      table.entries.push_back(std::move(entry));
    }
    return faulty(faultLine_, fault_);
  }

 private:
  bool atEnd() const { return position_ >= text_.size(); }
  QChar peek(qsizetype ahead = 0) const {
    return position_ + ahead < text_.size() ? text_[position_ + ahead] : QChar();
  }
  // Needs !atEnd(). Line feeds must be consumed here to be counted; the direct jumps of position_
  // pass over comment marks only.
  QChar take() {
    const QChar c = text_[position_++];
    if (c == u'\n') ++line_;
    return c;
  }
  bool fail(const QString& message) {
    fault_ = message;
    faultLine_ = line_;
    return false;
  }

  bool skipSpaceAndComments() {
    while (!atEnd()) {
      if (peek().isSpace()) {
        take();
      } else if (peek() == u'/' && peek(1) == u'/') {
        while (!atEnd() && peek() != u'\n') take();
      } else if (peek() == u'/' && peek(1) == u'*') {
        const int start = line_;
        position_ += 2;
        while (!atEnd() && !(peek() == u'*' && peek(1) == u'/')) take();
        if (atEnd()) {
          line_ = start;
          return fail(QStringLiteral("unterminated comment"));
        }
        position_ += 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool expect(char16_t wanted) {
    if (atEnd() || peek() != wanted) {
      return fail(QStringLiteral("expected \"%1\"").arg(QChar(wanted)));
    }
    take();
    return true;
  }

  // Appends to `out`, which must therefore come in empty; run() passes a fresh entry each time.
  bool quoted(const char* what, QString& out) {
    if (atEnd() || peek() != u'"') return fail(QStringLiteral("expected %1").arg(what));
    const int start = line_;
    take();
    while (!atEnd() && peek() != u'"') {
      const QChar c = take();
      if (c != u'\\') {
        out += c;
      } else if (!escape(out)) {
        return false;
      }
    }
    if (atEnd()) {
      line_ = start;
      return fail(QStringLiteral("unterminated string"));
    }
    take();
    // Checked once the string is whole, because a pair may come from two escapes: \Ud83d alone is
    // unpaired, and \Ude00 after it completes the character.
    if (!out.isValidUtf16()) return fail(QStringLiteral("unpaired UTF-16 surrogate"));
    return true;
  }

  bool escape(QString& out) {
    if (atEnd()) return fail(QStringLiteral("unterminated string"));
    const QChar c = take();
    switch (c.unicode()) {
      case u'"':
      case u'\\':
      case u'\'':
        out += c;
        return true;
      case u'n':
        out += u'\n';
        return true;
      case u'r':
        out += u'\r';
        return true;
      case u't':
        out += u'\t';
        return true;
      case u'U':
      case u'u': {
        char16_t unit = 0;
        for (int digit = 0; digit < 4; ++digit) {
          // The end of the text counts as a bad digit. For \U00e9 the unit goes 0, 0, 14, then 14
          // * 16 + 9 = 233; four digits give at most 65535, which fits char16_t.
          const int value = atEnd() ? -1 : hexValue(peek());
          if (value < 0) return fail(QStringLiteral("\\%1 needs four hexadecimal digits").arg(c));
          unit = static_cast<char16_t>(unit * 16 + value);
          take();
        }
        out += QChar(unit);
        return true;
      }
      default:
        return fail(QStringLiteral("unknown escape \\%1").arg(c));
    }
  }

  const QString& text_;
  qsizetype position_ = 0;
  int line_ = 1;
  QString fault_;
  int faultLine_ = 0;
};

}  // namespace

StringsTable StringsTable::parse(const QByteArray& bytes) {
  if (bytes.size() > kMaxBytes) return faulty(0, QStringLiteral("file larger than 1 MiB"));
  QString text;
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    if (bytes.size() % 2 != 0) return faulty(0, QStringLiteral("UTF-16 text of odd length"));
    const auto encoding =
        bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes.sliced(2));
    if (decoder.hasError() || !text.isValidUtf16()) {
      return faulty(0, QStringLiteral("not valid UTF-16"));
    }
  } else {
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
    // fromUtf8() would quietly replace bad bytes, so they are looked for first. The BOM holds no
    // line feed, so cutting it off leaves the line numbers unchanged.
    if (const int line = firstLineNotUtf8(body)) {
      return faulty(line, QStringLiteral("not valid UTF-8"));
    }
    text = QString::fromUtf8(body);
  }
  return Parser(text).run();
}

StringsTable StringsTable::read(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  const auto size = std::filesystem::file_size(file, error);
  if (!error && size > static_cast<std::uintmax_t>(kMaxBytes)) {
    return faulty(0, QStringLiteral("file larger than 1 MiB"));
  }
  QFile input(QString::fromStdString(file.string()));
  if (!input.open(QIODevice::ReadOnly)) return faulty(0, input.errorString());
  // Asks for one byte over the limit, so that a file that grew after the size check, or whose size
  // could not be told, is refused by parse() instead of being cut short and parsed.
  return parse(input.read(kMaxBytes + 1));
}

}  // namespace design
