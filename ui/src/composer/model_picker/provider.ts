// The provider of a model, for its icon and label: the first name pattern that matches the
// model name as a word (bounded by the start, the end, "/", "_", "." or "-"), else the first
// vendor pattern found in the model's vendor text; null for a generic icon.
export interface Provider {
  id: string;
  label: string;
}

const NAME_RULES: Array<[string[], string, string]> = [
  [["claude"], "anthropic", "Anthropic"],
  [["gemini"], "gemini", "Gemini"],
  [["gemma"], "gemma", "Gemma"],
  [["deepseek"], "deepseek", "DeepSeek"],
  [["grok"], "xai", "xAI"],
  [["qwen", "通义千问"], "qwen", "Qwen"],
  [["kimi", "moonshot"], "moonshot", "Moonshot"],
  [["mistral", "mixtral"], "mistral", "Mistral"],
  [["llama"], "meta", "Meta"],
  [["minimax"], "minimax", "MiniMax"],
  [["command", "cohere"], "cohere", "Cohere"],
  [["chatglm"], "chatglm", "ChatGLM"],
  [["glm", "zhipu"], "zhipu", "Zhipu"],
  [["doubao", "豆包", "seed-"], "bytedance", "ByteDance"],
  [["hunyuan", "混元"], "hunyuan", "Hunyuan"],
  [["spark", "星火"], "spark", "Spark"],
  [["ernie", "文心"], "wenxin", "Wenxin"],
  [["step", "阶跃星辰"], "stepfun", "StepFun"],
  [["baichuan", "百川"], "baichuan", "Baichuan"],
  [["yi", "零一万物"], "yi", "Yi"],
  [["perplexity", "sonar"], "perplexity", "Perplexity"],
  [["nemotron", "nvidia"], "nvidia", "NVIDIA"],
  [["openrouter"], "openrouter", "OpenRouter"],
  [["groq"], "groq", "Groq"],
  [["ollama"], "ollama", "Ollama"],
  [["vllm"], "vllm", "vLLM"],
  [["huggingface", "hugging face"], "huggingface", "Hugging Face"],
  [["gpt", "codex", "o1", "o3", "o4"], "openai", "OpenAI"],
];

const VENDOR_RULES: Array<[string[], string, string]> = [
  [["openai"], "openai", "OpenAI"],
  [["anthropic", "claude"], "anthropic", "Anthropic"],
  [["google", "gemini", "deepmind"], "google", "Google"],
  [["deepseek"], "deepseek", "DeepSeek"],
  [["alibaba", "aliyun", "阿里", "通义"], "alibaba", "Alibaba"],
  [["tencent", "腾讯"], "tencent", "Tencent"],
  [["bytedance", "字节", "火山"], "bytedance", "ByteDance"],
  [["baidu", "百度"], "baidu", "Baidu"],
  [["aws", "amazon"], "aws", "AWS"],
  [["bedrock"], "bedrock", "Bedrock"],
  [["azure", "microsoft"], "azure", "Azure"],
  [["fireworks"], "fireworks", "Fireworks"],
];

const WORD_BOUNDS = new Set(["/", "_", ".", "-"]);

function bounded(name: string, at: number, word: string): boolean {
  const before = at === 0 || WORD_BOUNDS.has(name[at - 1]);
  const end = at + word.length;
  const after = end === name.length || WORD_BOUNDS.has(name[end]) || WORD_BOUNDS.has(word[word.length - 1]);
  return before && after;
}

export function hasWord(name: string, word: string): boolean {
  for (let at = name.indexOf(word); at >= 0; at = name.indexOf(word, at + 1)) if (bounded(name, at, word)) return true;
  return false;
}

export function providerOf(model: string, vendor?: string): Provider | null {
  const name = model.toLowerCase();
  for (const [words, id, label] of NAME_RULES) if (words.some((w) => hasWord(name, w))) return { id, label };
  const v = (vendor ?? "").toLowerCase();
  if (!v) return null;
  for (const [words, id, label] of VENDOR_RULES) if (words.some((w) => v.includes(w))) return { id, label };
  return null;
}
