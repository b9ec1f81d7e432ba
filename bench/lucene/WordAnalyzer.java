// The analyzer of the Lucene peers: runs of letters and digits, lower-cased,
// the closest to quarnel's default analyzer.
import org.apache.lucene.analysis.Analyzer;
import org.apache.lucene.analysis.LowerCaseFilter;
import org.apache.lucene.analysis.TokenStream;
import org.apache.lucene.analysis.Tokenizer;
import org.apache.lucene.analysis.util.CharTokenizer;

public final class WordAnalyzer extends Analyzer {
  @Override
  protected TokenStreamComponents createComponents(String field) {
    Tokenizer source = CharTokenizer.fromTokenCharPredicate(Character::isLetterOrDigit);
    TokenStream sink = new LowerCaseFilter(source);
    return new TokenStreamComponents(source, sink);
  }
}
