"""Linha de comando da busca nos catálogos de design.

Uso: python3 design_search.py "painel financeiro" [--dominio produtos] [--stack react]
Opcional: a importação e o Velmo nunca executam este script.
"""

import argparse
import sys

from design_search_core import DOMINIOS, buscar


def main(argv=None):
    parser = argparse.ArgumentParser(description="Busca nos catálogos de design.")
    parser.add_argument("consulta")
    parser.add_argument("--dominio", choices=sorted(DOMINIOS))
    parser.add_argument("--stack")
    parser.add_argument("--limite", type=int, default=5)
    args = parser.parse_args(argv)
    resultados = buscar(args.consulta, args.dominio, args.stack, args.limite)
    if not resultados:
        print("Nenhum resultado.")
        return 1
    for pontos, nome, linha in resultados:
        campos = "; ".join(f"{chave}: {valor}" for chave, valor in linha.items())
        print(f"[{nome}] ({pontos}) {campos}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
