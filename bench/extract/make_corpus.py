#!/usr/bin/python3
"""Writes the benchmark corpus: COUNT docx (python-docx), xlsx (openpyxl) and
xls (xlwt) documents of realistic size with mixed Latin and Chinese text.

    /usr/bin/python3 make_corpus.py OUTDIR [COUNT]"""

import os
import random
import sys

import docx
import openpyxl
import xlwt

WORDS = ("report budget quarter revenue client project review draft meeting schedule "
         "invoice total amount region north south east west product service team "
         "项目 预算 季度 收入 客户 会议 报告 合同 区域 产品 服务 团队").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def make_docx(path, rng):
    d = docx.Document()
    d.add_heading(sentence(rng, 5), 1)
    for _ in range(40):
        d.add_paragraph(sentence(rng, rng.randint(12, 40)))
    table = d.add_table(rows=12, cols=4)
    for row in table.rows:
        for cell in row.cells:
            cell.text = sentence(rng, 3)
    for _ in range(10):
        d.add_paragraph(sentence(rng, rng.randint(12, 40)))
    d.save(path)


def rows(rng):
    for r in range(250):
        yield [sentence(rng, 2), rng.randint(1, 100000), round(rng.uniform(0, 1000), 2),
               sentence(rng, 4), r, rng.random() < 0.5, sentence(rng, 1), rng.uniform(-1e6, 1e6)]


def make_xlsx(path, rng):
    wb = openpyxl.Workbook()
    for s in range(3):
        ws = wb.active if s == 0 else wb.create_sheet()
        ws.title = "Sheet%d" % (s + 1)
        for row in rows(rng):
            ws.append(row)
    wb.save(path)


def make_xls(path, rng):
    wb = xlwt.Workbook(encoding="utf-8")
    for s in range(3):
        ws = wb.add_sheet("Sheet%d" % (s + 1))
        for r, row in enumerate(rows(rng)):
            for c, value in enumerate(row):
                ws.write(r, c, value)
    wb.save(path)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(20261214)
    for kind, make in (("docx", make_docx), ("xlsx", make_xlsx), ("xls", make_xls)):
        folder = os.path.join(out, kind)
        os.makedirs(folder, exist_ok=True)
        for i in range(count):
            make(os.path.join(folder, "doc%03d.%s" % (i, kind)), rng)


if __name__ == "__main__":
    main()
