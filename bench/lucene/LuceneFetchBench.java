// The Lucene peer of bench/fetch.js: indexes a file of documents (one per
// line: title, a tab, the text) with both fields indexed and stored, merged
// into one segment, then, for each query word of the queries file (one per
// line), finds the top 10 and fetches their stored
// documents. The first half of the words warms up (five passes), the second
// half is timed once, so that no timed page was fetched before. Prints
// "fetch <ms per page> <documents fetched>", "search <ms per query>" and
// "size <index bytes> <stored-fields bytes>".
//
//   java -cp <classes>:<lucene jars> LuceneFetchBench <index dir> <docs file> <queries file>
import java.io.BufferedReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Stream;

import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.TextField;
import org.apache.lucene.index.DirectoryReader;
import org.apache.lucene.index.IndexWriter;
import org.apache.lucene.index.IndexWriterConfig;
import org.apache.lucene.index.Term;
import org.apache.lucene.index.TieredMergePolicy;
import org.apache.lucene.search.IndexSearcher;
import org.apache.lucene.search.ScoreDoc;
import org.apache.lucene.search.TermQuery;
import org.apache.lucene.search.TopDocs;
import org.apache.lucene.store.FSDirectory;

public final class LuceneFetchBench {
  // Fetches the page's documents and touches their text, as a caller would.
  static long fetch(IndexSearcher searcher, TopDocs top) throws Exception {
    long chars = 0;
    for (ScoreDoc sd : top.scoreDocs) {
      Document d = searcher.doc(sd.doc);
      chars += d.get("text").length() + d.get("title").length();
    }
    return chars;
  }

  // The index's bytes, and those of its stored-fields files.
  static long[] sizes(Path dir) throws Exception {
    long all = 0, stored = 0;
    try (Stream<Path> s = Files.list(dir)) {
      for (Path p : (Iterable<Path>) s::iterator) {
        long n = Files.size(p);
        all += n;
        String name = p.getFileName().toString();
        if (name.endsWith(".fdt") || name.endsWith(".fdx") || name.endsWith(".fdm")) stored += n;
      }
    }
    return new long[] {all, stored};
  }

  public static void main(String[] args) throws Exception {
    Path indexDir = Paths.get(args[0]);
    Path docsFile = Paths.get(args[1]);
    List<String> words = Files.readAllLines(Paths.get(args[2]), StandardCharsets.UTF_8);
    try (FSDirectory dir = FSDirectory.open(indexDir)) {
      IndexWriterConfig config = new IndexWriterConfig(new WordAnalyzer());
      config.setRAMBufferSizeMB(256);
      // Separate files, so that the stored fields can be measured on their own.
      config.setUseCompoundFile(false);
      TieredMergePolicy merges = new TieredMergePolicy();
      merges.setNoCFSRatio(0.0);
      config.setMergePolicy(merges);
      try (IndexWriter writer = new IndexWriter(dir, config);
           BufferedReader in = Files.newBufferedReader(docsFile, StandardCharsets.UTF_8)) {
        for (String line; (line = in.readLine()) != null; ) {
          int tab = line.indexOf('\t');
          Document doc = new Document();
          doc.add(new TextField("title", line.substring(0, tab), Field.Store.YES));
          doc.add(new TextField("text", line.substring(tab + 1), Field.Store.YES));
          writer.addDocument(doc);
        }
        writer.forceMerge(1);
        writer.commit();
      }
      long[] size = sizes(indexDir);
      System.out.println("size " + size[0] + " " + size[1]);
      try (DirectoryReader reader = DirectoryReader.open(dir)) {
        IndexSearcher searcher = new IndexSearcher(reader);
        TopDocs[] pages = new TopDocs[words.size()];
        for (int i = 0; i < pages.length; i++) pages[i] = searcher.search(new TermQuery(new Term("text", words.get(i))), 10);
        final int half = pages.length / 2;
        long sink = 0;
        for (int pass = 0; pass < 5; pass++) for (int i = 0; i < half; i++) sink += fetch(searcher, pages[i]);
        long docs = 0;
        long t = System.nanoTime();
        for (int i = half; i < pages.length; i++) {
          TopDocs p = pages[i];
          sink += fetch(searcher, p);
          docs += p.scoreDocs.length;
        }
        double ms = (System.nanoTime() - t) / 1e6 / (pages.length - half);
        System.out.println("fetch " + ms + " " + docs);
        t = System.nanoTime();
        for (String w : words) searcher.search(new TermQuery(new Term("text", w)), 10);
        System.out.println("search " + (System.nanoTime() - t) / 1e6 / words.size());
        if (sink == 42) System.out.println();
      }
    }
  }
}
