#include "serve/finetune_samples.h"

#include <array>
#include <utility>

namespace serve::finetune {

namespace {

// Terms of a learning-methods curriculum, Chinese then English. The first three are the rows the
// page shows as the sample table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 42> TERMS{{
    {"间隔重复", "Spaced Repetition"},
    {"内在动机", "Intrinsic Motivation"},
    {"三个世界", "Three Worlds"},
    {"外在动机", "Extrinsic Motivation"},
    {"主动回忆", "Active Recall"},
    {"刻意练习", "Deliberate Practice"},
    {"成长型思维", "Growth Mindset"},
    {"固定型思维", "Fixed Mindset"},
    {"元认知", "Metacognition"},
    {"认知负荷", "Cognitive Load"},
    {"工作记忆", "Working Memory"},
    {"长期记忆", "Long-term Memory"},
    {"遗忘曲线", "Forgetting Curve"},
    {"交错练习", "Interleaved Practice"},
    {"费曼技巧", "Feynman Technique"},
    {"番茄工作法", "Pomodoro Technique"},
    {"知识卡片", "Knowledge Card"},
    {"卡片盒笔记法", "Zettelkasten"},
    {"思维导图", "Mind Map"},
    {"康奈尔笔记", "Cornell Notes"},
    {"精读", "Close Reading"},
    {"略读", "Skimming"},
    {"扫读", "Scanning"},
    {"提问式阅读", "Questioning While Reading"},
    {"自我解释", "Self-explanation"},
    {"检索练习", "Retrieval Practice"},
    {"意义建构", "Sense-making"},
    {"迁移学习", "Transfer of Learning"},
    {"心流", "Flow"},
    {"学习目标", "Learning Goal"},
    {"表现目标", "Performance Goal"},
    {"自我效能感", "Self-efficacy"},
    {"延迟满足", "Delayed Gratification"},
    {"习惯回路", "Habit Loop"},
    {"反馈循环", "Feedback Loop"},
    {"形成性评价", "Formative Assessment"},
    {"总结性评价", "Summative Assessment"},
    {"学习共同体", "Learning Community"},
    {"脚手架", "Scaffolding"},
    {"最近发展区", "Zone of Proximal Development"},
    {"复盘", "Retrospective Review"},
    {"输出驱动", "Output-driven Learning"},
}};

// Questions and short answers about study, reading, writing, note cards and motivation.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> TALKS{{
    {"怎么才能记住刚学的单词？", "隔一天、三天、一周各复习一次，每次先自己回想再看答案。"},
    {"看书总是走神怎么办？", "给自己定一个小问题再读，读完一段就用一句话回答它。"},
    {"什么是主动回忆？", "合上书，凭记忆把要点说出来或写下来，再对照原文查漏。"},
    {"笔记要不要抄得很全？", "不必。只记自己的理解和问题，原文的细节留给书本。"},
    {"知识卡片该怎么写？", "一张卡只写一个想法，用自己的话写，并注明出处。"},
    {"学习没动力怎么办？", "先做五分钟最小的一步，动起来之后动力往往会跟上。"},
    {"怎样写好一篇读书笔记？", "先写这本书回答了什么问题，再写你同意和不同意的地方。"},
    {"番茄工作法适合我吗？", "如果你容易分心，可以试一周：二十五分钟专注，五分钟休息。"},
    {"考试前一晚要通宵吗？", "不要。睡眠能巩固记忆，早点睡比多看两小时更有用。"},
    {"为什么看懂了却不会做题？", "看懂是输入，会做需要练习提取，多做不看答案的练习。"},
    {"怎么读一篇论文？", "先读摘要和结论，再看图表，最后才细读方法部分。"},
    {"写作卡壳了怎么办？", "先随便写一个很烂的初稿，改稿比从零开始容易得多。"},
    {"如何给卡片分类？", "不急着分类，给卡片之间加链接，结构会慢慢长出来。"},
    {"刻意练习是什么意思？", "针对自己最弱的环节反复练习，并且每次都拿到反馈。"},
    {"学过的东西总是忘怎么办？", "遗忘很正常，按间隔复习，把忘掉的部分重新学一遍。"},
    {"一天学多久比较合适？", "比起时长，更看专注的质量；分几段集中学习效果更好。"},
    {"怎么判断自己真的懂了？", "试着给一个外行讲清楚，讲不下去的地方就是还没懂。"},
    {"读完书就忘了内容怎么办？", "读完写三句话总结，过一周再回看一次你的总结。"},
    {"如何保持长期学习的习惯？", "固定时间和地点，从很小的量开始，每天打卡不中断。"},
    {"写论文怎么列提纲？", "先写一句话的中心论点，再列支撑它的三到五个分论点。"},
    {"背课文有什么技巧？", "分段背，先记每段的关键词，再把关键词连成整段。"},
    {"被别人的进度焦虑怎么办？", "只和昨天的自己比，记录每天的一点进步。"},
    {"做笔记用手写还是打字？", "手写更利于理解，打字更利于整理，可以两者结合。"},
    {"怎样提高阅读速度？", "先带着问题略读找结构，需要时再精读重点段落。"},
    {"学习计划总是完不成怎么办？", "把计划砍到一半，完成后再加，比一直落后更有动力。"},
    {"什么是元认知？", "就是对自己学习过程的觉察：知道自己懂了什么、哪里不懂。"},
    {"写完文章怎么修改？", "放一天再读，大声念出来，删掉所有可有可无的词。"},
    {"错题本有用吗？", "有用，但要写清错因和正确思路，并定期重做。"},
    {"如何从兴趣出发学习？", "先找一个让你好奇的问题，围绕它去找资料和练习。"},
    {"学累了怎么休息最好？", "离开屏幕走一走，或者闭眼几分钟，比刷手机更能恢复。"},
}};

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> glossary_terms() { return TERMS; }

SampleFile sample_for(std::string_view input_kind) {
  SampleFile file;
  if (input_kind == "chat_samples") {
    file.name = "orvalis-样例对话样本.jsonl";
    for (const auto& [question, answer] : TALKS) {
      file.bytes += R"({"messages": [{"role": "user", "content": ")";
      file.bytes += question;
      file.bytes += R"("}, {"role": "assistant", "content": ")";
      file.bytes += answer;
      file.bytes += "\"}]}\n";
    }
    return file;
  }
  file.name = "orvalis-样例术语表-Calderin.tsv";
  for (const auto& [zh, en] : TERMS) {
    file.bytes += zh;
    file.bytes += '\t';
    file.bytes += en;
    file.bytes += '\n';
  }
  return file;
}

}  // namespace serve::finetune
