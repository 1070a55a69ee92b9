#include "design/word_wrap.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace design {
namespace {

// Words of the scripts written without spaces: those ICU finds with a
// dictionary of their own (Thai, Lao, Khmer, Burmese), and kana and
// ideographs.
enum class WordKind { other, dictionary, ideographic };

struct Word {
  qsizetype start;
  qsizetype end;
  WordKind kind;
};

bool inDictionaryScript(char32_t character) {
  switch (QChar::script(character)) {
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
      return true;
    default:
      return false;
  }
}

bool inScriptWithoutSpaces(char32_t character) {
  switch (QChar::script(character)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
      return true;
    default:
      return inDictionaryScript(character);
  }
}

// Whether Qt's wrapping may do: no character of a script without spaces.
bool spacedThroughout(const QString& text) {
  const auto codes = text.toUcs4();
  return std::none_of(codes.begin(), codes.end(),
                      [](char32_t code) { return inScriptWithoutSpaces(code); });
}

// ICU's words of `text`, in order, covering it.
std::vector<Word> icuWords(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {{0, text.size(), WordKind::other}};
  const icu::UnicodeString source(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<int32_t>(text.size()));
  words->setText(source);
  std::vector<Word> found;
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
    WordKind kind = WordKind::other;
    if (words->getRuleStatus() >= UBRK_WORD_KANA) {
      kind = WordKind::ideographic;
    } else if (words->getRuleStatus() >= UBRK_WORD_LETTER &&
               inDictionaryScript(static_cast<char32_t>(source.char32At(start)))) {
      kind = WordKind::dictionary;
    }
    found.push_back({start, end, kind});
    start = end;
  }
  return found;
}

// ICU splits a word its dictionary lacks into pieces, some of them a lone
// letter without a vowel or a mark ("รี / ส / ตาร์ต"): such a piece is
// joined to the dictionary words on both sides of it.
std::vector<Word> withPiecesJoined(const std::vector<Word>& words) {
  std::vector<Word> joined;
  bool joinNext = false;
  for (const Word& word : words) {
    const bool piece = word.kind == WordKind::dictionary && word.end - word.start == 1;
    if (!joined.empty() && joined.back().kind == WordKind::dictionary &&
        word.kind == WordKind::dictionary && (piece || joinNext)) {
      joined.back().end = word.end;
    } else {
      joined.push_back(word);
    }
    joinNext = piece;
  }
  return joined;
}

// How much a line that ends at a position is to be preferred: lower first.
enum Preference : int { agreed = 1, dictionaryOnly = 2, qtOnly = 3, never = 4 };

struct Ends {
  std::vector<int> preference;  // by position, 0 to the text's size
  std::vector<bool> mandatory;
};

// Where lines may end in a text with words of the scripts without spaces.
Ends lineEnds(const QString& text, const std::vector<Word>& words) {
  const auto size = static_cast<size_t>(text.size());
  Ends ends{std::vector<int>(size + 1, never), std::vector<bool>(size + 1, false)};
  std::vector<bool> qtEnd(size + 1, false);
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  for (qsizetype at = lines.toNextBoundary(); at != -1; at = lines.toNextBoundary()) {
    qtEnd[static_cast<size_t>(at)] = true;
    ends.mandatory[static_cast<size_t>(at)] =
        lines.boundaryReasons().testFlag(QTextBoundaryFinder::MandatoryBreak);
  }
  // Within a word of these scripts, only Qt's ends, last of all; between two
  // of them, ICU's too; elsewhere, Qt's.
  std::vector<WordKind> within(size + 1, WordKind::other);
  std::vector<std::optional<std::pair<WordKind, WordKind>>> between(size + 1);
  for (size_t index = 0; index < words.size(); ++index) {
    const Word& word = words[index];
    for (qsizetype at = word.start + 1; at < word.end; ++at) {
      within[static_cast<size_t>(at)] = word.kind;
    }
    if (index > 0) between[static_cast<size_t>(word.start)] = {{words[index - 1].kind, word.kind}};
  }
  for (size_t at = 1; at <= size; ++at) {
    // A line may always end after a space: Qt, handing a run of Thai with
    // the spaces in it to libthai, loses some of those ends.
    const auto position = static_cast<qsizetype>(at);
    if (text.at(position - 1) == QLatin1Char(' ') &&
        (at == size || text.at(position) != QLatin1Char(' '))) {
      qtEnd[at] = true;
    }
    const auto pair = between[at];
    const bool spaceless =
        pair && pair->first != WordKind::other && pair->second != WordKind::other;
    if (within[at] != WordKind::other) {
      ends.preference[at] = qtEnd[at] ? qtOnly : never;
    } else if (spaceless && !qtEnd[at]) {
      const bool dictionary =
          pair->first == WordKind::dictionary && pair->second == WordKind::dictionary;
      ends.preference[at] = dictionary ? dictionaryOnly : never;
    } else {
      ends.preference[at] = qtEnd[at] ? agreed : never;
    }
  }
  return ends;
}

// How much of `start` to `end` the first line of `width` holds as Qt lays
// it out, broken anywhere.
qsizetype firstLineLength(const QString& text, const QFont& font, qreal width, qsizetype start,
                          qsizetype end) {
  QTextLayout layout(text.mid(start, end - start), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(width);
  const qsizetype length = line.textLength();
  layout.endLayout();
  return length;
}

// Whether `start` to `end` fits one line of `width`, as Qt lays a line out:
// a measure of the text alone may differ from its by a fraction, and a
// painter given the line would then break it again.
bool fits(const QString& text, const QFont& font, qreal width, qsizetype start, qsizetype end) {
  return firstLineLength(text, font, width, start, end) >= end - start;
}

// The length of the first line from `start`, up to `limit`, broken anywhere:
// a word longer than the line. At least one character, whole.
qsizetype anywhere(const QString& text, const QFont& font, qreal width, qsizetype start,
                   qsizetype limit) {
  if (const qsizetype length = firstLineLength(text, font, width, start, limit); length > 0) {
    return length;
  }
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  characters.setPosition(start);
  return characters.toNextBoundary() - start;
}

// Where each position of a text stands along one unbroken line of it, to
// measure candidate lines without laying each out.
class Advances {
 public:
  Advances(const QString& text, const QFont& font) : layout_(unbroken(text), font) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout_.setTextOption(option);
    layout_.beginLayout();
    line_ = layout_.createLine();
    layout_.endLayout();
  }

  // The width of `start` to `end`, its trailing spaces left out.
  qreal width(const QString& text, qsizetype start, qsizetype end) const {
    while (end > start && text.at(end - 1).isSpace()) --end;
    return line_.cursorToX(static_cast<int>(end)) - line_.cursorToX(static_cast<int>(start));
  }

 private:
  // Line feeds and separators measured as spaces: lines never span them.
  static QString unbroken(QString text) {
    for (QChar& character : text) {
      if (character == QLatin1Char('\n') || character == QChar::LineSeparator) {
        character = QLatin1Char(' ');
      }
    }
    return text;
  }

  QTextLayout layout_;
  QTextLine line_;
};

// The end of the line that starts at `start`: the furthest end that fits, of
// the most preferred kind that has one.
qsizetype lineEnd(const QString& text, const Ends& ends, const Advances& advances,
                  const QFont& font, qreal width, qsizetype start) {
  qsizetype limit = start + 1;
  while (limit < text.size() && !ends.mandatory[static_cast<size_t>(limit)]) ++limit;
  std::array<std::vector<qsizetype>, never> fitting;
  for (qsizetype at = start + 1; at <= limit; ++at) {
    const int preference = at == limit ? agreed : ends.preference[static_cast<size_t>(at)];
    if (preference == never) continue;
    if (advances.width(text, start, at) > width) break;
    fitting[static_cast<size_t>(preference)].push_back(at);
  }
  for (const int preference : {agreed, dictionaryOnly, qtOnly}) {
    const std::vector<qsizetype>& candidates = fitting[static_cast<size_t>(preference)];
    for (auto end = candidates.rbegin(); end != candidates.rend(); ++end) {
      if (fits(text, font, width, start, *end)) return *end;
    }
  }
  return start + anywhere(text, font, width, start, limit);
}

// As Qt wraps: at word boundaries where it can and anywhere where it must.
std::vector<WrappedLine> qtLines(const QString& text, const QFont& font, qreal width,
                                 int maxLines) {
  // The layout ends lines only at the Unicode separator.
  QString laidOut = text;
  laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laidOut, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<WrappedLine> lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines.push_back({line.textStart(), line.textLength()});
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) break;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QString withLineEnds(const QString& text, const QFont& font, qreal width) {
  if (spacedThroughout(text)) return text;
  QString ended;
  for (const WrappedLine& line : wrapLines(text, font, width)) {
    // A line that a line feed ends needs no other end.
    const bool open = !ended.isEmpty() && ended.back() != QLatin1Char('\n') &&
                      ended.back() != QChar::LineSeparator;
    if (open) ended += QChar::LineSeparator;
    ended += text.mid(line.start, line.length);
  }
  return ended;
}

int wrappedHeight(const QString& text, const QFont& font, int width) {
  width = std::max(width, 1);
  // Far taller than any text: the height only bounds the measure.
  const QRect unbounded(0, 0, width, 1 << 20);
  return QFontMetrics(font)
      .boundingRect(unbounded, Qt::TextWordWrap, withLineEnds(text, font, width))
      .height();
}

std::vector<WrappedLine> wrapLines(const QString& text, const QFont& font, qreal width,
                                   int maxLines) {
  if (text.isEmpty() || width <= 0) return {};
  if (spacedThroughout(text)) return qtLines(text, font, width, maxLines);
  const std::vector<Word> words = withPiecesJoined(icuWords(text));
  if (std::none_of(words.begin(), words.end(),
                   [](const Word& word) { return word.kind != WordKind::other; })) {
    return qtLines(text, font, width, maxLines);
  }
  const Ends ends = lineEnds(text, words);
  const Advances advances(text, font);
  std::vector<WrappedLine> lines;
  for (qsizetype start = 0; start < text.size();) {
    const qsizetype end = lineEnd(text, ends, advances, font, width, start);
    lines.push_back({start, end - start});
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) break;
    start = end;
  }
  return lines;
}

}  // namespace design
