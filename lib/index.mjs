// The ES module entry: the same add-on instance as require('quarnel'), with
// its exports as named bindings.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const quarnel = require('./index.js');

export default quarnel;
export const {
  getVersion, runtime, Occur, FieldType, Order,
  Schema, SchemaBuilder, Document, Index, IndexWriter, Searcher, Query, MultiSearcher,
  SyntaxError, UnsupportedQueryError, FieldDoesNotExistError, ExpectedIntError,
  ExpectedBase64Error, ExpectedFloatError, ExpectedBoolError, AllButQueryForbiddenError,
  NoDefaultFieldDeclaredError, FieldNotIndexedError, FieldDoesNotHavePositionsIndexedError,
  PhrasePrefixRequiresAtLeastTwoTermsError, UnknownTokenizerError, RangeMustNotHavePhraseError,
  DateFormatError, FacetFormatError, IpFormatError,
  Facet, Snippet, SnippetGenerator, Explanation,
  Tokenizer, TokenizerStatic, Filter, FilterStatic, TextAnalyzer, TextAnalyzerBuilder,
} = quarnel;
