// The Lucene peer of bench/compare.js: indexes one text field from a file of
// documents (one per line), then runs the query file's queries exhaustively
// (top 10 with the exact count) and prints its timings.
//
//   java -cp <classes>:<lucene jars> LuceneBench <index dir> <docs file> <queries file> [nocount]
//
// With "nocount" the top 10 are collected without an exact count (the
// collector may then skip what cannot enter them), and the summed count is
// the number of hits returned.
//
// A query line is "<label>\t<kind>\t<word> <word> ...", kind one of term,
// and, or, phrase, or a term-level kind with one argument: fuzzy1, fuzzy2
// (edit distance 1 or 2, transpositions at cost one), prefix, regex (the
// term-level queries match every expanded term with a constant score); not
// (the first word required, the others excluded), range (two numbers: the
// documents whose line number lies between them, from the "id" points),
// count (a term's matches counted, no hits collected).
// A kind "phrase~N" is a phrase with slop N (1 to 3).
// Output lines: "index_ms <ms>", "size <bytes>",
// "query <label> <ms per query> <summed count>"; the time is the mean over the
// label's queries, except for phrase labels (one query repeated), where it is
// the median of the repetitions.
import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.LongPoint;
import org.apache.lucene.document.TextField;
import org.apache.lucene.index.DirectoryReader;
import org.apache.lucene.index.IndexWriter;
import org.apache.lucene.index.IndexWriterConfig;
import org.apache.lucene.index.Term;
import org.apache.lucene.search.BooleanClause;
import org.apache.lucene.search.BooleanQuery;
import org.apache.lucene.search.FuzzyQuery;
import org.apache.lucene.search.MultiTermQuery;
import org.apache.lucene.search.PrefixQuery;
import org.apache.lucene.search.RegexpQuery;
import org.apache.lucene.search.IndexSearcher;
import org.apache.lucene.search.PhraseQuery;
import org.apache.lucene.search.Query;
import org.apache.lucene.search.TermQuery;
import org.apache.lucene.search.TopScoreDocCollector;
import org.apache.lucene.store.FSDirectory;

public final class LuceneBench {
  static Query build(String kind, String[] words) {
    switch (kind) {
      case "term":
        return new TermQuery(new Term("text", words[0]));
      case "phrase":
        return new PhraseQuery("text", words);
      case "phrase~1":
      case "phrase~2":
      case "phrase~3":
        return new PhraseQuery(Integer.parseInt(kind.substring(7)), "text", words);
      case "fuzzy1":
      case "fuzzy2": {
        FuzzyQuery q = new FuzzyQuery(new Term("text", words[0]), kind.equals("fuzzy1") ? 1 : 2, 0, 50, true);
        q.setRewriteMethod(MultiTermQuery.CONSTANT_SCORE_REWRITE);
        return q;
      }
      case "prefix":
        return new PrefixQuery(new Term("text", words[0]));
      case "regex":
        return new RegexpQuery(new Term("text", words[0]));
      case "count":
        return new TermQuery(new Term("text", words[0]));
      case "range":
        return LongPoint.newRangeQuery("id", Long.parseLong(words[0]), Long.parseLong(words[1]));
      case "not": {
        BooleanQuery.Builder b = new BooleanQuery.Builder();
        b.add(new TermQuery(new Term("text", words[0])), BooleanClause.Occur.MUST);
        for (int i = 1; i < words.length; i++) {
          b.add(new TermQuery(new Term("text", words[i])), BooleanClause.Occur.MUST_NOT);
        }
        return b.build();
      }
      default: {
        BooleanQuery.Builder b = new BooleanQuery.Builder();
        BooleanClause.Occur occur = kind.equals("or") ? BooleanClause.Occur.SHOULD : BooleanClause.Occur.MUST;
        for (String w : words) b.add(new TermQuery(new Term("text", w)), occur);
        return b.build();
      }
    }
  }

  static boolean counting = true;

  static long run(IndexSearcher searcher, Query q, boolean countOnly) throws IOException {
    if (countOnly) return searcher.count(q);
    TopScoreDocCollector c = TopScoreDocCollector.create(10, counting ? Integer.MAX_VALUE : 10);
    searcher.search(q, c);
    int hits = c.topDocs().scoreDocs.length;
    return counting ? c.getTotalHits() : hits;
  }

  static long dirSize(Path dir) throws IOException {
    try (Stream<Path> s = Files.walk(dir)) {
      return s.filter(Files::isRegularFile).mapToLong(p -> p.toFile().length()).sum();
    }
  }

  public static void main(String[] args) throws Exception {
    Path indexDir = Paths.get(args[0]);
    Path docsFile = Paths.get(args[1]);
    Path queriesFile = Paths.get(args[2]);
    counting = !(args.length > 3 && args[3].equals("nocount"));

    long t0 = System.nanoTime();
    try (FSDirectory dir = FSDirectory.open(indexDir)) {
      IndexWriterConfig config = new IndexWriterConfig(new WordAnalyzer());
      config.setRAMBufferSizeMB(256);
      try (IndexWriter writer = new IndexWriter(dir, config);
           BufferedReader in = Files.newBufferedReader(docsFile, StandardCharsets.UTF_8)) {
        long id = 0;
        for (String line; (line = in.readLine()) != null; ) {
          Document doc = new Document();
          doc.add(new TextField("text", line, Field.Store.NO));
          doc.add(new LongPoint("id", id++));
          writer.addDocument(doc);
        }
        writer.commit();
      }
      System.out.println("index_ms " + (System.nanoTime() - t0) / 1e6);
      System.out.println("size " + dirSize(indexDir));

      Map<String, List<Query>> byLabel = new LinkedHashMap<>();
      Map<String, Boolean> countOnly = new LinkedHashMap<>();
      for (String line : Files.readAllLines(queriesFile, StandardCharsets.UTF_8)) {
        if (line.isEmpty()) continue;
        String[] parts = line.split("\t");
        byLabel.computeIfAbsent(parts[0], k -> new ArrayList<>()).add(build(parts[1], parts[2].split(" ")));
        countOnly.put(parts[0], parts[1].equals("count"));
      }
      try (DirectoryReader reader = DirectoryReader.open(dir)) {
        IndexSearcher searcher = new IndexSearcher(reader);
        // Warm-up: every query a few times, so that the timings see compiled code.
        for (int pass = 0; pass < 3; pass++) {
          for (Map.Entry<String, List<Query>> e : byLabel.entrySet()) {
            for (Query q : e.getValue()) run(searcher, q, countOnly.get(e.getKey()));
          }
        }
        for (Map.Entry<String, List<Query>> e : byLabel.entrySet()) {
          List<Query> qs = e.getValue();
          boolean phrase = e.getKey().startsWith("phrase");
          // Term, AND and OR: the median of five timed passes, as compare.js
          // times the in-process engines; phrases: the median single query.
          int passes = e.getKey().equals("term") || e.getKey().equals("and") || e.getKey().equals("or") ? 5 : 1;
          double[] passMs = new double[passes];
          long counted = 0;
          double ms = 0;
          for (int pass = 0; pass < passes; pass++) {
            counted = 0;
            double[] each = new double[qs.size()];
            long t = System.nanoTime();
            for (int i = 0; i < qs.size(); i++) {
              long t1 = System.nanoTime();
              counted += run(searcher, qs.get(i), countOnly.get(e.getKey()));
              each[i] = (System.nanoTime() - t1) / 1e6;
            }
            passMs[pass] = (System.nanoTime() - t) / 1e6 / qs.size();
            if (phrase) {
              java.util.Arrays.sort(each);
              passMs[pass] = each[each.length / 2];
            }
          }
          java.util.Arrays.sort(passMs);
          ms = passMs[passes / 2];
          System.out.println("query " + e.getKey() + " " + ms + " " + counted);
        }
      }
    }
  }
}
