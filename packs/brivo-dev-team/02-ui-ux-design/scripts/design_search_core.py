"""Busca simples nos catálogos CSV e JSON da pasta data/ (somente biblioteca padrão).

Este script é opcional: a importação e o Velmo nunca o executam.
"""

import csv
import json
import unicodedata
from pathlib import Path

DATA_DIR = Path(__file__).resolve().parent.parent / "data"

DOMINIOS = {
    "produtos": ["products.csv"],
    "estilos": ["styles.csv"],
    "cores": ["colors.csv"],
    "tipografia": ["typography.csv", "google-fonts.csv"],
    "graficos": ["charts.csv"],
    "icones": ["icons.csv"],
    "ux": ["ux-guidelines.csv", "ui-reasoning.csv", "app-interface.csv"],
    "landing": ["landing.csv"],
    "movimento": ["motion.csv"],
    "react": ["react-performance.csv"],
}


def normalizar(texto):
    sem_acento = unicodedata.normalize("NFKD", texto)
    return "".join(c for c in sem_acento if not unicodedata.combining(c)).lower()


def ler_catalogo(nome):
    caminho = DATA_DIR / nome
    with caminho.open(encoding="utf-8", newline="") as arquivo:
        return list(csv.DictReader(arquivo))


def pontuar(linha, termos):
    texto = normalizar(" ".join(linha.values()))
    return sum(texto.count(termo) for termo in termos)


def buscar(consulta, dominio=None, stack=None, limite=5):
    termos = [normalizar(t) for t in consulta.split() if t.strip()]
    arquivos = []
    if stack:
        arquivos.append("stacks/" + stack + ".csv")
    elif dominio:
        arquivos.extend(DOMINIOS.get(dominio, []))
    else:
        for nomes in DOMINIOS.values():
            arquivos.extend(nomes)
    resultados = []
    for nome in arquivos:
        for linha in ler_catalogo(nome):
            pontos = pontuar(linha, termos)
            if pontos:
                resultados.append((pontos, nome, linha))
    resultados.sort(key=lambda item: -item[0])
    return resultados[:limite]


def resumo_dos_catalogos():
    with (DATA_DIR / "catalog-summary.json").open(encoding="utf-8") as arquivo:
        return json.load(arquivo)
